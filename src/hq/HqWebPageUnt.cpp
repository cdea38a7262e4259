/*
 * Serves the headquarters web pages as constant texts compiled into the program. There are two
 * HTML documents (the fleet and one shop), one stylesheet shared by both, one script per page, and
 * a charts script that both pages load. Each getter wraps its array with QByteArray::fromRawData,
 * so the bytes are not copied and the result points into static storage that lasts as long as the
 * program. The fleet script polls api/fleet, the shop script polls api/shop for the shop named in
 * the query, and both hand their history block to NuvCharts.history, which polls api/history. Each
 * element id a script looks up must exist in its page.
 */
#include "hq/HqWebPageUnt.h"

namespace nuv::hq {

namespace {
// The page asks "api/fleet" every few seconds and redraws the table from it; texts from the server go
// in through textContent only, never as markup.
const char kHtml[] = R"PAGE(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Fleet · nuvhq</title>
<link rel="stylesheet" href="fleet.css">
<script src="charts.js" defer></script>
<script src="fleet.js" defer></script>
</head>
<body>
<header>
  <h1>Fleet</h1>
  <div id="summary" class="summary"></div>
  <div id="stamp" class="stamp">Loading…</div>
</header>
<div id="alert" class="alert" hidden></div>
<main>
<section class="history" aria-label="History">
  <div class="section-head">
    <h2>History</h2>
    <div class="range" id="range">
      <button type="button" data-range="24h" class="on">24 hours</button><button type="button" data-range="7d">7 days</button>
    </div>
  </div>
  <div id="charts" class="charts"></div>
</section>
<table id="fleet">
  <thead>
    <tr>
      <th>Status</th><th>Shop</th><th>Online</th><th>Last business run</th>
      <th class="num">Checkouts today</th><th class="num">Calls, 1 h</th><th class="num">Errors, 1 h</th>
      <th>Last error</th>
    </tr>
  </thead>
  <tbody id="rows"><tr><td colspan="8" class="empty">Loading…</td></tr></tbody>
</table>
</main>
<footer><div id="server"></div><div id="instances"></div></footer>
</body>
</html>
)PAGE";

// The shop page. charts.js comes before shop.js and both are deferred, so they run in document
// order and NuvCharts is defined when shop.js starts. The ids title, badge, problem, cards, jobs,
// errors, sessions, charts, range, alert and server are filled by the shop script. Each
// placeholder row's colspan equals its table's column count (4, 6 and 5). The back link "./"
// resolves against the page's own path.
const char kShopHtml[] = R"PAGE(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Shop · nuvhq</title>
<link rel="stylesheet" href="fleet.css">
<script src="charts.js" defer></script>
<script src="shop.js" defer></script>
</head>
<body>
<header>
  <a class="back" href="./">&larr; Fleet</a>
  <h1 id="title">Shop</h1>
  <span id="badge"></span>
  <div id="stamp" class="stamp">Loading…</div>
</header>
<div id="alert" class="alert" hidden></div>
<main class="shop-page">
  <p id="problem" class="problem-line" hidden></p>
  <section id="cards" class="cards" aria-label="State"></section>
  <section class="history" aria-label="History">
    <div class="section-head">
      <h2>History</h2>
      <div class="range" id="range">
        <button type="button" data-range="24h" class="on">24 hours</button><button type="button" data-range="7d">7 days</button>
      </div>
    </div>
    <div id="charts" class="charts"></div>
  </section>
  <section class="block">
    <h2>Jobs, as the shop last reported them</h2>
    <div class="scroll"><table class="list" id="jobs">
      <thead><tr><th>Job</th><th>Last run</th><th class="num">Took</th><th>Outcome</th></tr></thead>
      <tbody><tr><td colspan="4" class="empty">Loading…</td></tr></tbody>
    </table></div>
  </section>
  <section class="block">
    <h2>Recent errors</h2>
    <div class="scroll"><table class="list" id="errors">
      <thead><tr><th>Last</th><th class="num">Times</th><th>Message</th><th>Computer</th><th>Version</th><th>Instance</th></tr></thead>
      <tbody><tr><td colspan="6" class="empty">Loading…</td></tr></tbody>
    </table></div>
  </section>
  <section class="block">
    <h2>Sessions, on every instance</h2>
    <div class="scroll"><table class="list" id="sessions">
      <thead><tr><th>User</th><th>Computer</th><th>Version</th><th>Address</th><th class="num">Idle</th></tr></thead>
      <tbody><tr><td colspan="5" class="empty">Loading…</td></tr></tbody>
    </table></div>
  </section>
</main>
<footer id="server"></footer>
</body>
</html>
)PAGE";

// One stylesheet serves both pages. The status values bad, warn and ok from the server become
// class names: st- on fleet rows, and plain on badges, chips, cards and the problem line. Each
// needs a rule here to be colored. The chart svg height of 130 px matches the scripts' viewBox
// height. Because the scripts set preserveAspectRatio none, charts only stretch sideways. Below
// 760 px wide, table cells stack and td::before shows each cell's data-label attribute in place of
// the hidden header.
const char kCss[] = R"PAGE(:root {
  --bg: #f4f5f7; --card: #fff; --text: #1c2430; --muted: #5f6b7a; --line: #dde1e6;
  --bad: #c62828; --bad-bg: #fdecea; --warn: #b26a00; --warn-bg: #fff4e0; --ok: #2e7d32; --ok-bg: #e8f5e9;
}
* { box-sizing: border-box; }
body { margin: 0; background: var(--bg); color: var(--text);
  font: 15px/1.4 system-ui, -apple-system, "Segoe UI", Roboto, "Noto Sans", "Noto Sans CJK SC", sans-serif; }
header { position: sticky; top: 0; z-index: 2; background: #1f2a37; color: #fff; padding: 10px 16px;
  display: flex; flex-wrap: wrap; align-items: center; gap: 8px 16px; }
h1 { margin: 0; font-size: 20px; font-weight: 600; }
.summary { display: flex; flex-wrap: wrap; gap: 6px; }
.chip { border-radius: 999px; padding: 2px 10px; font-size: 13px; background: #394657; white-space: nowrap; }
.chip.bad { background: var(--bad); }
.chip.warn { background: var(--warn); }
.chip.ok { background: var(--ok); }
.stamp { margin-left: auto; font-size: 13px; color: #c9d1db; }
.alert { margin: 10px 16px 0; padding: 8px 12px; border-radius: 6px; background: var(--bad-bg); color: var(--bad);
  border: 1px solid #f5c2c0; }
main { padding: 12px 16px; }
table { width: 100%; border-collapse: collapse; background: var(--card); border-radius: 8px; overflow: hidden;
  box-shadow: 0 1px 2px rgba(0,0,0,.08); }
th, td { padding: 8px 10px; text-align: left; vertical-align: top; border-bottom: 1px solid var(--line); }
th { font-size: 12px; text-transform: uppercase; letter-spacing: .03em; color: var(--muted); background: #fafbfc;
  white-space: nowrap; }
td.num, th.num { text-align: right; font-variant-numeric: tabular-nums; }
tr.st-bad td:first-child { box-shadow: inset 4px 0 var(--bad); }
tr.st-warn td:first-child { box-shadow: inset 4px 0 var(--warn); }
tr.st-ok td:first-child { box-shadow: inset 4px 0 var(--ok); }
.badge { display: inline-block; border-radius: 4px; padding: 1px 8px; font-size: 12px; font-weight: 600; }
.badge.bad { background: var(--bad-bg); color: var(--bad); }
.badge.warn { background: var(--warn-bg); color: var(--warn); }
.badge.ok { background: var(--ok-bg); color: var(--ok); }
.shop .id { font-weight: 600; margin-right: 6px; }
.shop .name { color: var(--muted); }
.problem { font-size: 13px; margin-top: 2px; }
tr.st-bad .problem { color: var(--bad); }
tr.st-warn .problem { color: var(--warn); }
.online.yes { color: var(--ok); font-weight: 600; }
.online.no { color: var(--muted); }
.run .when { white-space: nowrap; }
.run .ago { display: block; font-size: 13px; color: var(--muted); }
td.hot { color: var(--bad); font-weight: 600; }
.error { max-width: 34em; }
.error .at { display: block; font-size: 12px; color: var(--muted); }
.error .text { display: -webkit-box; -webkit-line-clamp: 3; -webkit-box-orient: vertical; overflow: hidden;
  overflow-wrap: anywhere; font-size: 13px; }
.empty { text-align: center; color: var(--muted); padding: 24px; }
footer { padding: 0 16px 16px; font-size: 12px; color: var(--muted); }
footer > div { margin-top: 4px; }
a { color: #1a5fb4; }
.shop a.id { color: inherit; text-decoration: none; border-bottom: 1px dotted var(--muted); }
.shop a.id:hover { color: #1a5fb4; }
header .back { color: #c9d1db; text-decoration: none; font-size: 14px; }
header .back:hover { color: #fff; }
h2 { font-size: 15px; font-weight: 600; margin: 0; }
.history, .block, .cards { margin-bottom: 14px; }
.section-head { display: flex; align-items: center; justify-content: space-between; gap: 8px; margin-bottom: 8px; }
.range button { font: inherit; font-size: 13px; padding: 3px 10px; border: 1px solid var(--line); background: var(--card);
  color: var(--muted); cursor: pointer; }
.range button:first-child { border-radius: 6px 0 0 6px; }
.range button:last-child { border-radius: 0 6px 6px 0; border-left: 0; }
.range button.on { background: #1f2a37; color: #fff; border-color: #1f2a37; }
.charts { display: grid; grid-template-columns: repeat(auto-fill, minmax(260px, 1fr)); gap: 10px; }
.chart { margin: 0; background: var(--card); border-radius: 8px; padding: 8px 10px 4px; box-shadow: 0 1px 2px rgba(0,0,0,.08); }
.chart figcaption { display: flex; justify-content: space-between; font-size: 13px; color: var(--muted); }
.chart figcaption b { color: var(--text); font-weight: 600; }
.chart svg { display: block; width: 100%; height: 130px; }
.chart .axis { font-size: 10px; fill: var(--muted); }
.chart .nodata { font-size: 12px; fill: var(--muted); }
.cards { display: grid; grid-template-columns: repeat(auto-fill, minmax(210px, 1fr)); gap: 10px; }
.card { background: var(--card); border-radius: 8px; padding: 10px 12px; box-shadow: 0 1px 2px rgba(0,0,0,.08); }
.card .label { font-size: 12px; text-transform: uppercase; letter-spacing: .03em; color: var(--muted); }
.card .value { font-size: 20px; font-weight: 600; margin-top: 2px; overflow-wrap: anywhere; }
.card .note { font-size: 13px; color: var(--muted); margin-top: 2px; overflow-wrap: anywhere; }
.card.bad .value { color: var(--bad); }
.card.warn .value { color: var(--warn); }
.card.ok .value { color: var(--ok); }
.problem-line { margin: 0 0 12px; padding: 8px 12px; border-radius: 6px; font-weight: 600; }
.problem-line.bad { background: var(--bad-bg); color: var(--bad); }
.problem-line.warn { background: var(--warn-bg); color: var(--warn); }
.scroll { overflow-x: auto; border-radius: 8px; box-shadow: 0 1px 2px rgba(0,0,0,.08); margin-top: 8px; }
table.list { box-shadow: none; border-radius: 0; }
table.list td { font-size: 14px; }
table.list td.msg { max-width: 40em; overflow-wrap: anywhere; }
table.list td.when { white-space: nowrap; }
@media (max-width: 760px) {
  main { padding: 8px; }
  table, thead, tbody, tr, td { display: block; width: 100%; }
  table { background: none; box-shadow: none; }
  thead { display: none; }
  tr { background: var(--card); border-radius: 8px; margin-bottom: 8px; box-shadow: 0 1px 2px rgba(0,0,0,.1);
    padding: 6px 10px 6px 14px; position: relative; }
  tr.st-bad { border-left: 5px solid var(--bad); }
  tr.st-warn { border-left: 5px solid var(--warn); }
  tr.st-ok { border-left: 5px solid var(--ok); }
  tr td:first-child { box-shadow: none !important; }
  td { border: 0; padding: 3px 0; display: flex; gap: 10px; }
  td::before { content: attr(data-label); flex: 0 0 9em; font-size: 12px; font-weight: normal; color: var(--muted);
    padding-top: 2px; }
  td > .v { flex: 1 1 auto; min-width: 0; }
  td.num { text-align: left; }
  td.status, td.shop { display: block; }
  td.status::before, td.shop::before { content: none; }
  td.status { position: absolute; right: 10px; top: 8px; width: auto; }
  td.shop { padding-right: 5em; font-size: 16px; }
  .error { max-width: none; }
  .stamp { margin-left: 0; width: 100%; }
}
)PAGE";

// The fleet script. Its next fetch is scheduled in the last then, which runs after both success
// and failure, so requests never overlap. A refreshSeconds from the server replaces the current
// one, and a missing or zero value keeps it. span rounds down, so 150 s shows as "2 min", 7199 s
// as "119 min" and 7200 s as "2 h". The "all well" chip appears only when there are shops and none
// is bad or warn. Each row's shop link is a relative "shop?shop=" address with the id URL-encoded.
const char kJs[] = R"PAGE('use strict';
(function () {
  var refreshSeconds = 5;
  var statusText = { bad: 'Problem', warn: 'Check', ok: 'OK' };

  function el(tag, cls, text) {
    var e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined && text !== null) e.textContent = String(text);
    return e;
  }

  function span(s) {
    if (s === null || s === undefined) return '';
    if (s < 120) return s + ' s';
    if (s < 7200) return Math.floor(s / 60) + ' min';
    if (s < 172800) return Math.floor(s / 3600) + ' h';
    return Math.floor(s / 86400) + ' days';
  }

  // A cell with its label (shown beside the value on a narrow screen) and one box for the value.
  function cell(row, label, cls) {
    var td = el('td', cls);
    td.setAttribute('data-label', label);
    var value = el('div', 'v');
    td.appendChild(value);
    row.appendChild(td);
    return value;
  }

  function shopRow(s) {
    var tr = el('tr', 'st-' + s.status);
    cell(tr, 'Status', 'status').appendChild(el('span', 'badge ' + s.status, statusText[s.status] || s.status));
    var shop = cell(tr, 'Shop', 'shop');
    var link = el('a', 'id', s.id);
    link.href = 'shop?shop=' + encodeURIComponent(s.id);
    shop.appendChild(link);
    shop.appendChild(el('span', 'name', s.name));
    if (s.problem) shop.appendChild(el('div', 'problem', s.problem));
    var online = cell(tr, 'Online', 'online ' + (s.online > 0 ? 'yes' : 'no'));
    online.textContent = s.online > 0 ? (s.online === 1 ? 'yes' : 'yes (' + s.online + ' sessions)') : 'no';
    var run = cell(tr, 'Last business run', 'run');
    if (s.lastRun) {
      run.appendChild(el('span', 'when', s.lastRun));
      if (s.lastRunAgeSeconds !== null) run.appendChild(el('span', 'ago', span(s.lastRunAgeSeconds) + ' ago'));
    } else {
      run.textContent = 'none on record';
    }
    cell(tr, 'Checkouts today', 'num').textContent = s.checkoutsToday;
    cell(tr, 'Calls, last hour', 'num').textContent = s.callsLastHour;
    cell(tr, 'Errors, last hour', 'num' + (s.errorsLastHour > 0 ? ' hot' : '')).textContent = s.errorsLastHour;
    var error = cell(tr, 'Last error', 'error');
    if (s.lastError) {
      error.appendChild(el('span', 'at', s.lastErrorAt || ''));
      error.appendChild(el('span', 'text', s.lastError));
      error.parentNode.title = s.lastError;
    } else {
      error.textContent = '—';
    }
    return tr;
  }

  function instanceText(i, self) {
    var text = i.name + (i.name === self ? ' (this one)' : '');
    if (!i.live) return text + ' — silent for ' + span(i.lastFlushAgeSeconds);
    return text + ' — ' + i.sessions + ' sessions';
  }

  function render(d) {
    refreshSeconds = d.refreshSeconds || refreshSeconds;
    var body = document.createDocumentFragment();
    d.shops.forEach(function (s) { body.appendChild(shopRow(s)); });
    if (!d.shops.length) {
      var tr = el('tr');
      var td = el('td', 'empty', 'No shops yet.');
      td.colSpan = 8;
      tr.appendChild(td);
      body.appendChild(tr);
    }
    document.getElementById('rows').replaceChildren(body);

    var summary = document.createDocumentFragment();
    var c = d.counts || {};
    summary.appendChild(el('span', 'chip', d.shops.length + ' shops'));
    if (c.bad) summary.appendChild(el('span', 'chip bad', c.bad + ' with problems'));
    if (c.warn) summary.appendChild(el('span', 'chip warn', c.warn + ' to check'));
    if (!c.bad && !c.warn && d.shops.length) summary.appendChild(el('span', 'chip ok', 'all well'));
    summary.appendChild(el('span', 'chip', d.server.shopsOnline + ' online'));
    if (d.server.callsWaiting > 0) summary.appendChild(el('span', 'chip warn', d.server.callsWaiting + ' calls waiting'));
    document.getElementById('summary').replaceChildren(summary);
    document.getElementById('stamp').textContent = 'Server time ' + d.now + ' · every ' + refreshSeconds + ' s';

    var alert = document.getElementById('alert');
    alert.hidden = !d.dbError;
    alert.textContent = d.dbError ? 'The shop list cannot be read: ' + d.dbError : '';

    var s = d.server;
    document.getElementById('server').textContent =
      'nuvhq ' + s.version + ' · ' + s.sessions + ' sessions · ' + s.callsRunning + ' calls running, ' +
      s.callsWaiting + ' waiting · database connections ' + s.dbConnectionsInUse + ' in use of ' +
      s.dbConnectionsOpen + ' · since start ' + s.callsOk + ' calls succeeded, ' + s.callsFailed + ' failed, ' +
      s.callsRefused + ' refused';
    document.getElementById('instances').textContent = (d.instances || []).length
      ? 'Instances writing the figures: ' + d.instances.map(function (i) { return instanceText(i, s.instance); }).join(' · ')
      : '';
  }

  // Relative to the page but without any user:password@ the address may carry (fetch refuses those;
  // the browser sends the login it keeps for this server).
  var dataUrl = new URL('api/fleet', location.origin + location.pathname).href;

  function load() {
    fetch(dataUrl, { cache: 'no-store', credentials: 'same-origin' })
      .then(function (r) {
        if (!r.ok) throw new Error('the server answered ' + r.status);
        return r.json();
      })
      .then(function (d) { render(d); })
      .catch(function (e) {
        var alert = document.getElementById('alert');
        alert.hidden = false;
        alert.textContent = 'The server cannot be reached (' + e.message + '); the figures below may be old.';
      })
      .then(function () { setTimeout(load, refreshSeconds * 1000); });
  }

  load();
  NuvCharts.history(document.getElementById('charts'), document.getElementById('range'), '');
})();
)PAGE";

// Charts of the hourly history as plain SVG (presentation attributes only, so that the page's policy
// need not allow inline styles), and the history block both pages show.
const char kChartsJs[] = R"PAGE('use strict';
var NuvCharts = (function () {
  var NS = 'http://www.w3.org/2000/svg';

  function svg(tag, attrs, text) {
    var e = document.createElementNS(NS, tag);
    Object.keys(attrs || {}).forEach(function (k) { e.setAttribute(k, String(attrs[k])); });
    if (text !== undefined) e.textContent = String(text);
    return e;
  }

  // The top of a chart's scale: the smallest 1, 2, 4, 6 or 8 times a power of ten at or above the value,
  // and at least 2, so that the middle line (half of it) falls on a whole number of checkouts or seconds.
  function ceiling(v) {
    if (!(v > 2)) return 2;
    var p = Math.pow(10, Math.floor(Math.log10(v)));
    var steps = [1, 2, 4, 6, 8, 10];
    for (var i = 0; i < steps.length; ++i) if (steps[i] * p >= v) return steps[i] * p;
    return 10 * p;
  }

  function duration(s) {
    if (s === null || s === undefined) return '—';
    if (s < 120) return Math.round(s) + ' s';
    if (s < 7200) return Math.round(s / 60) + ' min';
    if (s < 172800) return (s / 3600).toFixed(s < 36000 ? 1 : 0) + ' h';
    return (s / 86400).toFixed(1) + ' days';
  }

  function count(v) { return v === null || v === undefined ? '—' : String(Math.round(v)); }

  // One chart: aPoints are the hours, aOpts.value picks a number (or null: no figure) from each, drawn as
  // bars or a line in aOpts.color; aOpts.format writes a value.
  function chart(aTitle, aPoints, aOpts) {
    var W = 320, H = 130, L = 38, R = 6, T = 8, B = 18;
    var format = aOpts.format || count;
    var values = aPoints.map(aOpts.value);
    var known = values.filter(function (v) { return v !== null && v !== undefined; });
    var max = ceiling(Math.max.apply(null, [0].concat(known)));
    var figure = document.createElement('figure');
    figure.className = 'chart';
    var caption = document.createElement('figcaption');
    var name = document.createElement('span');
    name.textContent = aTitle;
    var last = document.createElement('b');
    var latest = known.length ? values[values.length - 1] : null;
    last.textContent = aOpts.total ? format(known.reduce(function (a, b) { return a + b; }, 0)) + ' in all'
                                   : (latest === null || latest === undefined ? 'no report' : 'now ' + format(latest));
    caption.appendChild(name);
    caption.appendChild(last);
    figure.appendChild(caption);
    var root = svg('svg', { viewBox: '0 0 ' + W + ' ' + H, role: 'img', 'aria-label': aTitle, preserveAspectRatio: 'none' });
    var plotW = W - L - R, plotH = H - T - B, n = Math.max(1, aPoints.length), step = plotW / n;
    var y = function (v) { return T + plotH - (v / max) * plotH; };
    [0, 0.5, 1].forEach(function (f) {
      var gy = T + plotH - f * plotH;
      root.appendChild(svg('line', { x1: L, x2: W - R, y1: gy, y2: gy, stroke: '#e3e7eb', 'stroke-width': 1 }));
      root.appendChild(svg('text', { x: L - 4, y: gy + 3, 'text-anchor': 'end', class: 'axis' }, format(max * f)));
    });
    aPoints.forEach(function (p, i) {
      var hour = p.hour.substr(11, 5);
      var mark = aPoints.length > 48 ? hour === '00:00' : (hour.substr(3) === '00' && Number(hour.substr(0, 2)) % 6 === 0);
      if (!mark) return;
      var x = L + i * step;
      root.appendChild(svg('line', { x1: x, x2: x, y1: T + plotH, y2: T + plotH + 3, stroke: '#9aa5b1' }));
      root.appendChild(svg('text', { x: x, y: H - 4, 'text-anchor': 'middle', class: 'axis' },
                           aPoints.length > 48 ? p.hour.substr(5, 5) : hour));
    });
    if (!known.length) {
      root.appendChild(svg('text', { x: L + plotW / 2, y: T + plotH / 2, 'text-anchor': 'middle', class: 'nodata' },
                           aOpts.empty || 'no figures yet'));
    } else if (aOpts.kind === 'line') {
      var path = '';
      values.forEach(function (v, i) {
        if (v === null || v === undefined) return;
        var x = L + i * step + step / 2;
        var prev = i > 0 ? values[i - 1] : null;
        path += (prev === null || prev === undefined ? 'M' : 'L') + x.toFixed(1) + ' ' + y(v).toFixed(1) + ' ';
        var dot = svg('circle', { cx: x.toFixed(1), cy: y(v).toFixed(1), r: 1.8, fill: aOpts.color });
        dot.appendChild(svg('title', {}, aPoints[i].hour + ': ' + format(v)));
        root.appendChild(dot);
      });
      root.insertBefore(svg('path', { d: path, fill: 'none', stroke: aOpts.color, 'stroke-width': 1.6,
                                      'stroke-linejoin': 'round' }), root.firstChild.nextSibling);
    } else {
      values.forEach(function (v, i) {
        if (!v) return;
        var h = Math.max(1, (v / max) * plotH);
        var bar = svg('rect', { x: (L + i * step + 0.5).toFixed(1), y: (T + plotH - h).toFixed(1),
                                width: Math.max(1, step - 1).toFixed(1), height: h.toFixed(1), fill: aOpts.color });
        bar.appendChild(svg('title', {}, aPoints[i].hour + ': ' + format(v)));
        root.appendChild(bar);
      });
    }
    root.appendChild(svg('line', { x1: L, x2: W - R, y1: T + plotH, y2: T + plotH, stroke: '#9aa5b1' }));
    figure.appendChild(root);
    return figure;
  }

  function draw(aBox, aHours, aShop) {
    var charts = [
      chart('Checkouts uploaded per hour', aHours, { kind: 'bar', color: '#1a73e8', total: true,
                                                    value: function (h) { return h.checkouts; } }),
      chart(aShop ? 'Checkouts waiting (most in the hour)' : 'Checkouts waiting (shops\' most in the hour)', aHours,
            { kind: 'line', color: '#b26a00', empty: 'no report from the shop yet',
              value: function (h) { return h.waiting; } }),
      chart('Lag: oldest waiting checkout', aHours,
            { kind: 'line', color: '#6a1b9a', format: duration, empty: 'no report from the shop yet',
              value: function (h) { return h.lagSeconds; } }),
      chart('Failed or refused calls per hour', aHours, { kind: 'bar', color: '#c62828', total: true,
                                                        value: function (h) { return h.errors; } })
    ];
    aBox.replaceChildren.apply(aBox, charts);
  }

  // Keeps aBox showing the history of the shop (empty: the fleet) in the range chosen by aButtons,
  // fetched again every minute.
  function history(aBox, aButtons, aShop) {
    var range = '24h', timer = null;
    function load() {
      if (timer) clearTimeout(timer);
      var url = new URL('api/history', location.origin + location.pathname);
      url.searchParams.set('range', range);
      if (aShop) url.searchParams.set('shop', aShop);
      fetch(url.href, { cache: 'no-store', credentials: 'same-origin' })
        .then(function (r) {
          if (!r.ok) throw new Error('the server answered ' + r.status);
          return r.json();
        })
        .then(function (d) { draw(aBox, d.hours, aShop); })
        .catch(function (e) {
          var note = document.createElement('p');
          note.className = 'empty';
          note.textContent = 'The history cannot be loaded (' + e.message + ').';
          aBox.replaceChildren(note);
        })
        .then(function () { timer = setTimeout(load, 60000); });
    }
    Array.prototype.forEach.call(aButtons.querySelectorAll('button'), function (b) {
      b.addEventListener('click', function () {
        range = b.getAttribute('data-range');
        Array.prototype.forEach.call(aButtons.querySelectorAll('button'), function (o) {
          o.className = o === b ? 'on' : '';
        });
        load();
      });
    });
    load();
  }

  return { chart: chart, history: history, duration: duration };
})();
)PAGE";

// A shop's own page: its state, history, jobs, errors and sessions, from api/shop and api/history.
const char kShopJs[] = R"PAGE('use strict';
(function () {
  var refreshSeconds = 5;
  var statusText = { bad: 'Problem', warn: 'Check', ok: 'OK' };
  var shopId = new URLSearchParams(location.search).get('shop') || '';

  function el(tag, cls, text) {
    var e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined && text !== null) e.textContent = String(text);
    return e;
  }

  function ago(s) {
    return s === null || s === undefined ? '' : NuvCharts.duration(s) + ' ago';
  }

  function card(label, value, note, cls) {
    var c = el('div', 'card' + (cls ? ' ' + cls : ''));
    c.appendChild(el('div', 'label', label));
    c.appendChild(el('div', 'value', value));
    if (note) c.appendChild(el('div', 'note', note));
    return c;
  }

  function rows(tableId, items, columns, emptyText) {
    var body = document.createDocumentFragment();
    items.forEach(function (item) {
      var tr = el('tr');
      columns.forEach(function (c) {
        var td = el('td', c.cls || '');
        var v = c.value(item);
        if (v instanceof Node) td.appendChild(v); else td.textContent = v === null || v === undefined ? '—' : String(v);
        tr.appendChild(td);
      });
      body.appendChild(tr);
    });
    if (!items.length) {
      var tr = el('tr');
      var td = el('td', 'empty', emptyText);
      td.colSpan = columns.length;
      tr.appendChild(td);
      body.appendChild(tr);
    }
    document.querySelector('#' + tableId + ' tbody').replaceChildren(body);
  }

  function render(d) {
    refreshSeconds = d.refreshSeconds || refreshSeconds;
    var s = d.shop;
    document.title = s.id + ' · nuvhq';
    document.getElementById('title').textContent = s.id + (s.name ? ' ' + s.name : '');
    document.getElementById('badge').replaceChildren(el('span', 'badge ' + s.status, statusText[s.status] || s.status));
    document.getElementById('stamp').textContent = 'Server time ' + d.now + ' · every ' + refreshSeconds + ' s';
    var problem = document.getElementById('problem');
    problem.hidden = !s.problem;
    problem.className = 'problem-line ' + s.status;
    problem.textContent = s.problem || '';

    var cards = [];
    cards.push(card('Last business run', s.lastRun || 'none on record', ago(s.lastRunAgeSeconds)));
    cards.push(card('Online', s.online > 0 ? 'yes' : 'no',
      (s.lastCallAgeSeconds !== null ? 'last heard of ' + ago(s.lastCallAgeSeconds) : 'never heard of') +
      (s.lastSeenBy ? ' by ' + s.lastSeenBy : '') + (s.sessions ? ' · ' + s.sessions + ' session(s) here' : ''),
      s.online > 0 ? 'ok' : 'bad'));
    var waiting = s.waiting === null ? 'not reported' : String(s.waiting);
    cards.push(card('Checkouts waiting', waiting,
      (s.waiting > 0 && s.oldestWaitingAgeSeconds !== null ? 'oldest waits for ' + NuvCharts.duration(s.oldestWaitingAgeSeconds) + ' · ' : '') +
      (s.reportedAt ? 'reported ' + s.reportedAt : 'the shop has not reported yet'),
      s.waiting > 0 ? (s.status === 'bad' ? 'bad' : 'warn') : ''));
    cards.push(card('Today', s.checkoutsToday + ' checkouts',
      s.callsLastHour + ' calls in the last hour, ' + s.errorsLastHour + ' failed', s.errorsLastHour > 0 ? 'warn' : ''));
    cards.push(card('Computer', s.computer || '—', (s.user ? 'user ' + s.user : '') + (s.peer ? ' · ' + s.peer : '')));
    cards.push(card('Program version', s.version || '—', s.lastError ? 'last error ' + (s.lastErrorAt || '') : 'no error on record'));
    document.getElementById('cards').replaceChildren.apply(document.getElementById('cards'), cards);

    rows('jobs', d.jobs || [], [
      { value: function (j) { return j.job; } },
      { cls: 'when', value: function (j) { return j.at; } },
      { cls: 'num', value: function (j) { return j.ms === null || j.ms === undefined ? null : (j.ms / 1000).toFixed(1) + ' s'; } },
      { value: function (j) {
          var box = el('span');
          box.appendChild(el('span', 'badge ' + (j.ok ? 'ok' : 'bad'), j.ok ? 'OK' : 'Failed'));
          if (!j.ok && j.error) box.appendChild(el('span', 'errtext', ' ' + j.error));
          return box;
        } }
    ], 'The shop has not reported its jobs yet.');
    rows('errors', d.errors || [], [
      { cls: 'when', value: function (e) { return e.lastAt; } },
      { cls: 'num', value: function (e) { return e.count; } },
      { cls: 'msg', value: function (e) { return e.message; } },
      { value: function (e) { return e.computer; } },
      { value: function (e) { return e.version; } },
      { value: function (e) { return e.instance; } }
    ], 'No failed call on record.');
    rows('sessions', d.sessions || [], [
      { value: function (x) { return x.user; } },
      { value: function (x) { return x.computer; } },
      { value: function (x) { return x.version; } },
      { value: function (x) { return x.peer; } },
      { cls: 'num', value: function (x) { return NuvCharts.duration(x.idleSeconds); } }
    ], 'No open session' + (s.lastSeenBy ? ' (last served by ' + s.lastSeenBy + ').' : '.'));

    var alert = document.getElementById('alert');
    alert.hidden = !d.dbError;
    alert.textContent = d.dbError ? 'The figures cannot be read: ' + d.dbError : '';
    document.getElementById('server').textContent = 'Answered by ' + d.instance;
  }

  function load() {
    var url = new URL('api/shop', location.origin + location.pathname);
    url.searchParams.set('shop', shopId);
    fetch(url.href, { cache: 'no-store', credentials: 'same-origin' })
      .then(function (r) {
        if (r.status === 404) throw new Error('no shop "' + shopId + '" in the fleet');
        if (!r.ok) throw new Error('the server answered ' + r.status);
        return r.json();
      })
      .then(function (d) { render(d); })
      .catch(function (e) {
        var alert = document.getElementById('alert');
        alert.hidden = false;
        alert.textContent = 'The shop cannot be shown (' + e.message + ').';
      })
      .then(function () { setTimeout(load, refreshSeconds * 1000); });
  }

  load();
  NuvCharts.history(document.getElementById('charts'), document.getElementById('range'), shopId);
})();
)PAGE";
}  // namespace

// sizeof counts the terminating null of the string literal, so subtracting one keeps it out of the
// served bytes.
QByteArray FleetPageHtml() {
    return QByteArray::fromRawData(kHtml, sizeof(kHtml) - 1);
}

// Returns the shared stylesheet, which both pages request as fleet.css.
QByteArray FleetPageCss() {
    return QByteArray::fromRawData(kCss, sizeof(kCss) - 1);
}

// Returns the fleet page's script, which the fleet page loads after charts.js. It needs api/fleet
// to answer with shops, counts and server, and optionally instances and dbError.
QByteArray FleetPageJs() {
    return QByteArray::fromRawData(kJs, sizeof(kJs) - 1);
}

// Returns the shop page, whose link back to the fleet is relative. It must therefore be served
// from the same path as the fleet page.
QByteArray ShopPageHtml() {
    return QByteArray::fromRawData(kShopHtml, sizeof(kShopHtml) - 1);
}

// Returns the shop page's script. It reads the shop id from the query, with none becoming an empty
// id. A 404 from api/shop is shown as an unknown shop, and any other failure as an unreachable
// server. In both cases it keeps polling. Its rows helper replaces each table's tbody and draws a
// dash for null or undefined values. When there are no items it adds a single row spanning every
// column. Waiting checkouts show as warn, or as bad when the whole shop is bad.
QByteArray ShopPageJs() {
    return QByteArray::fromRawData(kShopJs, sizeof(kShopJs) - 1);
}

// Returns the charts script. ceiling picks the scale top: 37 gives 40, 850 gives 1000, and
// anything up to 2 gives 2. Axis ticks mark each midnight when there are more than 48 hours,
// otherwise every sixth hour. The line path is inserted after the first grid line so the other
// grid lines and the dots lie above it. Bars skip null and zero values and are at least 1 unit
// tall. Each history call polls once a minute, and a range click reloads at once after clearing
// the pending timer.
QByteArray ChartsJs() {
    return QByteArray::fromRawData(kChartsJs, sizeof(kChartsJs) - 1);
}

}  // namespace nuv::hq
