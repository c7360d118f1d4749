/*
 * Holds the stylesheet and the script of the pages as constant text and hands them out as pairs of
 * file name and contents, which the page generator writes out before any page. In the browser the
 * script first defines lxSourceNames and lxRegister, which the register scripts call as they load;
 * those calls only store their argument. When the document is ready, setUpRegister builds the
 * table from the stored chunks, and after it revealHash opens the closed branches above the link's
 * target. The script must therefore run before the register scripts, and they before
 * DOMContentLoaded.
 */
#include "map/html/html_assets.h"

namespace lx::html {

namespace {

// Readable on a laptop screen and in print: one column of text, the
// listing in a fixed font, links underlined only where they are not code.
constexpr std::string_view kStyle =
    R"css(:root { color-scheme: light; --ink: #1b1b1b; --dim: #6a6a6a; --rule: #d6d6d6;
  --link: #0b57a4; --mark: #fff3b0; --ext: #8a4b00; --note: #f4f6f9; }
* { box-sizing: border-box; }
body { margin: 0; color: var(--ink); background: #fff; font: 16px/1.45 system-ui, sans-serif; }
nav { position: sticky; top: 0; z-index: 1; display: flex; gap: 1.2em; padding: .45em 1.2em;
  background: #26344a; }
nav a { color: #fff; text-decoration: none; font-weight: 600; }
nav a:hover, nav a:focus { text-decoration: underline; }
main { padding: .5em 1.2em 3em; max-width: 110em; }
h1 { font-size: 1.5em; margin: .6em 0 .3em; }
h2 { font-size: 1.2em; margin: 1.4em 0 .4em; border-bottom: 1px solid var(--rule); }
a { color: var(--link); }
[id] { scroll-margin-top: 3em; }
a:focus-visible, summary:focus-visible, input:focus-visible { outline: 3px solid #f0a000; outline-offset: 1px; }
table { border-collapse: collapse; font-variant-numeric: tabular-nums; }
th, td { padding: .15em .7em .15em 0; text-align: left; vertical-align: top; }
th { border-bottom: 1px solid var(--rule); font-weight: 600; }
td.n, th.n { text-align: right; }
tfoot td { border-top: 1px solid var(--rule); font-weight: 600; }
code, pre, .q { font-family: ui-monospace, "DejaVu Sans Mono", monospace; font-size: .9em; }
.filter { margin: .3em 0 .6em; }
.filter input { font: inherit; padding: .2em .4em; width: min(28em, 100%); }
.hint, .count { color: var(--dim); }
pre.src { margin: 0; line-height: 1.35; white-space: pre-wrap; }
pre.src > span:target { background: var(--mark); }
pre.src i { font-style: normal; color: var(--dim); user-select: none; }
pre.src .c { color: #3d6b35; }
pre.src .p { color: #7a3e8f; }
pre.src a { text-decoration: none; border-bottom: 1px dotted var(--link); }
pre.src a.d { font-weight: 700; }
.x { color: var(--ext); }
pre.src a.alt { border: 0; margin-left: .1em; }
pre.src a.alt::after { content: attr(data-n); font-size: .75em; vertical-align: super; }
aside.info { margin: .5em 0 .5em 2ch; padding: .35em .8em; background: var(--note);
  border-left: 4px solid #8aa4c8; font-size: .95em; }
aside.info:target { outline: 2px solid #f0a000; }
aside.info h2 { margin: 0; font-size: 1em; border: 0; }
aside.info p, aside.info ul { margin: .2em 0; }
ul.tree, ul.tree ul { list-style: none; margin: 0; padding-left: 1.6em; }
ul.tree { padding-left: 0; }
ul.tree li { margin: .1em 0; }
ul.tree li:target > details > summary, ul.tree li:target > span { background: var(--mark); }
ul.tree summary { cursor: pointer; }
ul.tree li > span { display: inline-block; padding-left: 1.1em; }
.q { color: var(--dim); display: inline-block; min-width: 6ch; }
dl.ids dt { font-weight: 600; margin-top: .5em; }
dl.ids dd { margin: 0 0 0 1.6em; }
dl.ids dd ul { margin: 0; padding: 0; list-style: none; }
@media print {
  nav, .filter, .hint { display: none; }
  body { font-size: 10pt; }
  main { padding: 0; max-width: none; }
  a { color: inherit; text-decoration: none; }
  aside.info { break-inside: avoid; border-left: 2px solid #000; background: none; }
}
)css";

// Opens the branches that hold the target of a link, and drives the
// filter of the register, which the register scripts fill.
constexpr std::string_view kScript = R"js("use strict";
(function () {
  var chunks = [];
  var sources = [];
  window.lxRegister = function (text) { chunks.push(text); };
  window.lxSourceNames = function (names) { sources = names; };

  function reveal(id) {
    var target = document.getElementById(id);
    if (!target) return;
    var opened = false;
    for (var node = target.parentElement; node; node = node.parentElement) {
      if (node.tagName === "DETAILS" && !node.open) opened = node.open = true;
    }
    if (opened) target.scrollIntoView({ block: "center" });
  }
  function revealHash() {
    if (location.hash.length > 1) reveal(decodeURIComponent(location.hash.slice(1)));
  }

  var shownAtMost = 500;
  function setUpRegister() {
    var input = document.getElementById("filter");
    var body = document.getElementById("register-rows");
    var count = document.getElementById("register-count");
    if (!input || !body) return;
    // One line per function: name, source, line, definition, tree, in
    // chunks as the register scripts gave them. The fields of a line are
    // taken apart only for the rows shown; the filter looks at lower-case
    // copies of the chunks, made at its first use, where a match before
    // the first tab is a match in the name.
    var parts = chunks.map(function (text) {
      var part = text.split("\n");
      part.pop();
      return part;
    });
    var total = parts.reduce(function (sum, part) { return sum + part.length; }, 0);
    var lower = null;
    function lowerCase() {
      if (!lower) lower = chunks.map(function (text) { return text.toLowerCase().split("\n"); });
    }
    function row(line, ordinal) {
      var e = line.split("\t");
      var tr = document.createElement("tr");
      var cells = ["F-" + ordinal, null, sources[+e[1]], "L-" + e[2], null];
      cells.forEach(function (text, i) {
        var td = document.createElement("td");
        if (i === 1) {
          var a = document.createElement("a");
          a.href = e[3];
          a.textContent = e[0] + " ()";
          td.appendChild(a);
        } else if (i === 4) {
          if (e[4]) {
            var t = document.createElement("a");
            t.href = e[4];
            t.textContent = "tree";
            td.appendChild(t);
          }
        } else {
          td.textContent = text;
        }
        tr.appendChild(td);
      });
      return tr;
    }
    function render() {
      var wanted = input.value.trim().toLowerCase();
      if (wanted) lowerCase();
      var rows = document.createDocumentFragment();
      var matches = 0, ordinal = 0;
      for (var c = 0; c < parts.length; c++) {
        var part = parts[c];
        for (var i = 0; i < part.length; i++) {
          ordinal++;
          if (wanted) {
            var name = lower[c][i];
            var at = name.indexOf(wanted);
            if (at < 0 || at >= name.indexOf("\t")) continue;
          }
          if (matches < shownAtMost) rows.appendChild(row(part[i], ordinal));
          matches++;
        }
      }
      body.replaceChildren(rows);
      count.textContent = matches + " of " + total + " functions" +
        (matches > shownAtMost ? ", the first " + shownAtMost + " shown: type to narrow" : "");
    }
    input.addEventListener("input", render);
    render();
    if (window.performance && performance.mark) performance.mark("register-shown");
    // The copies for the filter are made while nobody types.
    (window.requestIdleCallback || setTimeout)(lowerCase);
  }

  document.addEventListener("keydown", function (event) {
    var input = document.getElementById("filter");
    if (event.key === "/" && input && document.activeElement !== input) {
      event.preventDefault();
      input.focus();
      input.select();
    }
  });
  // On paper every branch stands open; afterwards the closed ones close again.
  window.addEventListener("beforeprint", function () {
    document.querySelectorAll("details:not([open])").forEach(function (d) {
      d.open = true;
      d.dataset.printed = "1";
    });
  });
  window.addEventListener("afterprint", function () {
    document.querySelectorAll("details[data-printed]").forEach(function (d) {
      d.open = false;
      delete d.dataset.printed;
    });
  });
  window.addEventListener("hashchange", revealHash);
  document.addEventListener("DOMContentLoaded", function () {
    setUpRegister();
    revealHash();
  });
})();
)js";

// The script is bound to the text of the index page: it looks for the ids filter, register-rows
// and register-count, and reads the tab-separated lines that IndexPage::write_register_data makes.
// A line of "main", "0", "12", a link and an empty last field becomes a row with sources[0],
// "L-12", the link on "main ()" and an empty tree cell. Skipped lines still raise the ordinal, so
// a function keeps its F- number under any filter. With 1200 matches, 500 rows are built and the
// count says that the first 500 are shown.
constexpr Asset kAssets[] = {{"lx.css", kStyle}, {"lx.js", kScript}};

}  // namespace

// The result views an array with static storage, so it and the texts stay valid for the whole run
// and nobody has to free or copy them. The caller goes through whatever the span holds, so a
// further entry in kAssets is written to the folder without a change there. Other rules in the
// texts depend on the page writers too: the identifier pages rely on the class "ids" of their
// list, the totals on the class "n" for right-aligned numbers, and the scroll margin on [id] keeps
// link targets clear of the sticky navigation bar.
std::span<const Asset> assets() {
  // The array converts to a span that takes its length from the array type, so no count has to be
  // kept in step. The views leave out the terminating zero of the literals, and only the text
  // itself reaches the files. The raw literals need their delimiters css and js: the script
  // contains a closing parenthesis followed by a quote, in " ()", which would end a literal
  // without a delimiter. An edit must not bring in the full closing sequence of either one.
  return kAssets;
}

}  // namespace lx::html
