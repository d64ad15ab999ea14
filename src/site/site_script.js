(function () {
  "use strict";
  var root = document.documentElement;
  function fail(message) {
    if (!root.hasAttribute("data-script-error")) root.setAttribute("data-script-error", String(message));
  }
  window.addEventListener("error", function (e) { fail(e.message); });

  // Sorting by any column; the sort lives in the address's fragment
  // (#sort=2&dir=asc) so that a sorted view can be linked to. The filters
  // show the selection chosen from its own data file (view-*.js, written
  // with the page: its figures, chart and table, as exact as the report
  // itself), and name it in the fragment too (#session=3&version=1.2).
  var state = readState();
  var form = document.getElementById("filters");
  var session = document.getElementById("f-session");
  var version = document.getElementById("f-version");
  var merged = document.getElementById("f-rows");
  var status = document.getElementById("f-status");
  var parts = ["selection-summaries", "selection-figures", "selection-stuck"];
  var table = document.getElementById("top");
  var rows = [], heads = [];  // the table's rows, in rank order, and its headers
  var main = null;      // the index's own selection, to show again
  var pending = null;   // the data file asked for
  var defaultRows = merged ? merged.value : "";
  try {
    if (form) setUpFilters();
    if (table) setUpTable();
    if (!pending) root.setAttribute("data-script", "ready");
  } catch (e) {
    fail(e && e.message ? e.message : e);
  }

  function setUpFilters() {
    main = { title: document.title, selection: selectionText(), html: {},
             caption: table ? table.caption.textContent : "", rows: table ? table.tBodies[0].innerHTML : "" };
    parts.forEach(function (id) {
      var part = document.getElementById(id);
      if (part) main.html[id] = part.innerHTML;
    });
    window.cxrSiteView = showView;
    form.hidden = false;
    form.addEventListener("submit", function (e) { e.preventDefault(); });
    [session, version, merged].forEach(function (select) {
      if (select) select.addEventListener("change", function () { openChoice(); });
    });
    if (state.session || state.version || state.rows) {
      choose(session, state.session);
      choose(version, state.version);
      choose(merged, state.rows);
      openChoice();
    }
  }
  function choose(select, value) {
    if (!select || !value) return;
    select.value = hasOption(select, value) ? value : select.options[0].value;
  }

  // The data file of the selection the filters show; none for a session
  // type without crashes in the version chosen. Rows merged over session
  // types within one session type are that session type's rows.
  function fileOfChoice() {
    var s = session ? session.value : "", v = version ? version.value : "";
    if (s && v) {
      var option = session.options[session.selectedIndex];
      if ((" " + (option.getAttribute("data-versions") || "") + " ").indexOf(" " + v + " ") < 0) return null;
    }
    return "view-" + (merged && merged.value === "merged" && !s ? "merged" : "split") + "-s" + (s || "all") +
      "-v" + (v || "all") + ".js";
  }
  function openChoice() {
    [session, version, merged].forEach(function (select) {
      if (!select) return;
      Array.prototype.forEach.call(select.options, function (o) {
        if (o.selected) o.setAttribute("selected", ""); else o.removeAttribute("selected");
      });
    });
    state.session = session ? session.value : "";
    state.version = version ? version.value : "";
    state.rows = merged && merged.value !== defaultRows ? merged.value : "";
    var file = fileOfChoice();
    if (!file) {
      if (status) status.textContent = "No crash of session type " + session.value + " in version " + version.value + ".";
      writeState();
      return;
    }
    if (status) status.textContent = "";
    if (file === form.getAttribute("data-index")) {
      pending = null;
      show(main);
      return;
    }
    pending = file;
    var script = document.createElement("script");
    script.src = file;
    script.addEventListener("error", function () {
      if (pending !== file) return;
      if (status) status.textContent = "The selection's data file " + file + " cannot be read.";
      fail("cannot read " + file);
    });
    document.head.appendChild(script);
  }
  function showView(data) {
    if (!data || data.view !== pending) return;  // a choice since replaced
    pending = null;
    show(data);
    root.setAttribute("data-script", "ready");
  }
  // A view's regressed rows, figures, charts, stuck files and the table's
  // caption and rows.
  function show(view) {
    var selection = view.selection;
    document.title = view.title;
    var p = document.querySelector("header p.selection");
    if (!p && selection) {
      p = document.createElement("p");
      p.className = "selection";
      document.querySelector("header").appendChild(p);
    }
    if (p) p.textContent = selection;
    parts.forEach(function (id) {
      var part = document.getElementById(id);
      if (part && Object.prototype.hasOwnProperty.call(view.html, id)) part.innerHTML = view.html[id];
    });
    if (table) {
      table.caption.textContent = view.caption;
      table.tBodies[0].innerHTML = view.rows;
      sortRows();
    }
  }
  function selectionText() {
    var p = document.querySelector("header p.selection");
    return p ? p.textContent : "";
  }

  function setUpTable() {
    heads = Array.prototype.slice.call(table.tHead.rows[0].cells);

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
    sortRows();
  }
  // The rows now in the table, sorted as the state says.
  function sortRows() {
    rows = Array.prototype.slice.call(table.tBodies[0].rows);
    apply();
  }

  function apply() {
    var body = table.tBodies[0];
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
    var s = { session: "", version: "", rows: "", sort: "0", dir: "asc" };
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
    ["session", "version", "rows"].forEach(function (name) {
      if (state[name]) parts.push(name + "=" + encodeURIComponent(state[name]));
    });
    if (state.sort !== "0" || state.dir !== "asc") parts.push("sort=" + state.sort, "dir=" + state.dir);
    var hash = parts.length ? "#" + parts.join("&") : "";
    if (hash === location.hash || (!hash && !location.hash)) return;
    try {
      history.replaceState(null, "", hash || location.pathname);
    } catch (e) {
      // Some browsers refuse to change the address of a page opened from disk.
    }
  }
})();
