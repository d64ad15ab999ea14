(function () {
  "use strict";
  var root = document.documentElement;
  function fail(message) {
    if (!root.hasAttribute("data-script-error")) root.setAttribute("data-script-error", String(message));
  }
  window.addEventListener("error", function (e) { fail(e.message); });
  try {
    var table = document.getElementById("top");
    if (table) setUpTable(table);
    root.setAttribute("data-script", "ready");
  } catch (e) {
    fail(e && e.message ? e.message : e);
  }

  // Sorting by any column; the sort lives in the address's fragment
  // (#sort=2&dir=asc) so that a sorted view can be linked to. The filters
  // open the page made for the selection chosen (each selection is a page
  // of its own, as exact as the report itself); #session=3&version=1.2 on
  // a page opens that selection's page too.
  function setUpTable(table) {
    var body = table.tBodies[0];
    var rows = Array.prototype.slice.call(body.rows);
    var heads = Array.prototype.slice.call(table.tHead.rows[0].cells);
    var form = document.getElementById("filters");
    var session = document.getElementById("f-session");
    var version = document.getElementById("f-version");
    var merged = document.getElementById("f-rows");
    var status = document.getElementById("f-status");
    var state = readState();

    heads.forEach(function (th, column) {
      if (!th.hasAttribute("data-sort")) return;
      var button = document.createElement("button");
      button.type = "button";
      while (th.firstChild) button.appendChild(th.firstChild);
      th.appendChild(button);
      button.addEventListener("click", function () {
        var ascending = th.getAttribute("aria-sort") !== "ascending";
        if (th.getAttribute("aria-sort") === "none" && th.getAttribute("data-sort") === "num" && column !== 0) ascending = false;
        state.sort = String(column);
        state.dir = ascending ? "asc" : "desc";
        apply();
      });
    });
    if (form) {
      form.hidden = false;
      form.addEventListener("submit", function (e) { e.preventDefault(); });
      [session, version, merged].forEach(function (select) {
        if (select) select.addEventListener("change", function () { openChoice(false); });
      });
      if (state.session || state.version) {
        if (session && state.session) session.value = hasOption(session, state.session) ? state.session : "";
        if (version && state.version) version.value = hasOption(version, state.version) ? state.version : "";
        state.session = state.version = "";
        if (openChoice(true)) return;
      }
    }
    apply();

    // The page of the selection the filters show; none for a session type
    // without crashes in the version chosen.
    function pageOfChoice() {
      var s = session ? session.value : "", v = version ? version.value : "";
      if (s && v) {
        var option = session.options[session.selectedIndex];
        if ((" " + (option.getAttribute("data-versions") || "") + " ").indexOf(" " + v + " ") < 0) return null;
      }
      var name = "view-" + (merged && merged.value === "merged" ? "merged" : "split") + "-s" + (s || "all") +
        "-v" + (v || "all") + ".html";
      return name === form.getAttribute("data-index") ? "index.html" : name;
    }
    function openChoice(replace) {
      var page = pageOfChoice();
      if (!page) {
        if (status) status.textContent = "No crash of session type " + session.value + " in version " + version.value + ".";
        return false;
      }
      var here = location.pathname.slice(location.pathname.lastIndexOf("/") + 1) || "index.html";
      if (page === here) {
        if (status) status.textContent = "";
        return false;
      }
      if (replace) location.replace(page); else location.assign(page);
      return true;
    }

    function apply() {
      var column = Number(state.sort);
      var th = heads[column];
      if (th && th.hasAttribute("data-sort")) {
        var numeric = th.getAttribute("data-sort") === "num";
        var sign = state.dir === "asc" ? 1 : -1;
        var keyed = rows.map(function (row, index) {
          return { row: row, index: index, key: keyOf(row.cells[column], numeric) };
        });
        keyed.sort(function (a, b) {
          if (a.key === null || b.key === null) {
            if (a.key !== b.key) return a.key === null ? 1 : -1;
          } else if (a.key < b.key) {
            return -sign;
          } else if (a.key > b.key) {
            return sign;
          }
          return a.index - b.index;
        });
        keyed.forEach(function (k) { body.appendChild(k.row); });
        heads.forEach(function (h) { if (h.hasAttribute("data-sort")) h.setAttribute("aria-sort", "none"); });
        th.setAttribute("aria-sort", state.dir === "asc" ? "ascending" : "descending");
      }
      writeState();
    }

    function keyOf(cell, numeric) {
      if (!cell) return null;
      var text = cell.hasAttribute("data-key") ? cell.getAttribute("data-key") : cell.textContent;
      if (!numeric) return text.trim().toLowerCase();
      if (text === "") return null;
      var n = Number(text);
      return isNaN(n) ? null : n;
    }
    function hasOption(select, value) {
      return !!value && Array.prototype.some.call(select.options, function (o) { return o.value === value; });
    }
    function readState() {
      var s = { session: "", version: "", sort: "0", dir: "asc" };
      location.hash.replace(/^#/, "").split("&").forEach(function (part) {
        var eq = part.indexOf("=");
        if (eq < 0) return;
        try {
          var name = decodeURIComponent(part.slice(0, eq)), value = decodeURIComponent(part.slice(eq + 1));
          if (Object.prototype.hasOwnProperty.call(s, name)) s[name] = value;
        } catch (e) {
          // A malformed fragment selects nothing.
        }
      });
      return s;
    }
    function writeState() {
      var parts = [];
      if (state.sort !== "0" || state.dir !== "asc") parts.push("sort=" + state.sort, "dir=" + state.dir);
      var hash = parts.length ? "#" + parts.join("&") : "";
      if (hash === location.hash || (!hash && !location.hash)) return;
      try {
        history.replaceState(null, "", hash || location.pathname);
      } catch (e) {
        // Some browsers refuse to change the address of a page opened from disk.
      }
    }
  }
})();
