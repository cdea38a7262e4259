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
<footer id="server"></footer>
</body>
</html>
)PAGE";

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
    shop.appendChild(el('span', 'id', s.id));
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
})();
)PAGE";
}  // namespace

QByteArray FleetPageHtml() {
    return QByteArray::fromRawData(kHtml, sizeof(kHtml) - 1);
}

QByteArray FleetPageCss() {
    return QByteArray::fromRawData(kCss, sizeof(kCss) - 1);
}

QByteArray FleetPageJs() {
    return QByteArray::fromRawData(kJs, sizeof(kJs) - 1);
}

}  // namespace nuv::hq
