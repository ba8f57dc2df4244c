// devhost's page: the devices once a second, the overview's rows and the
// open cards patched in place, and the plot. It starts with every device in
// full (/api/v1/devices), then asks for the compact form and, in full, only
// the devices whose card is open or that the plot shows.
"use strict";

let latest = [];    // the devices as last fetched, each in full where it was fetched so
const inFull = new Map();   // data id -> the device as last fetched in full
let rows = [];      // every device as last fetched, overview or full
let cards = [];     // the open ones as last fetched in full
let answered = null;        // the controller's time of devhost's last answer
let lost = null;            // {since} while devhost does not answer
let timer = null;
let asking = false;

// The filter and the open cards from the fragment, and back.
function readFragment() {
  const f = new URLSearchParams(location.hash.slice(1));
  filter.id = f.get("id") || "";
  filter.state = f.get("state") || "";
  filter.alarms = f.get("alarms") === "1";
  opened.clear();
  for (const id of (f.get("open") || "").split(",")) if (/^\d+$/.test(id)) opened.add(Number(id));
  document.getElementById("filter-id").value = filter.id;
  document.getElementById("filter-state").value = filter.state;
  document.getElementById("filter-alarms").checked = filter.alarms;
  return f.has("open");
}

function writeFragment() {
  const f = new URLSearchParams();
  if (filter.id) f.set("id", filter.id);
  if (filter.state) f.set("state", filter.state);
  if (filter.alarms) f.set("alarms", "1");
  if (opened.size > 0) f.set("open", [...opened].sort((a, b) => a - b).join(","));
  const text = f.toString().replace(/%2C/g, ",");
  history.replaceState(null, "", text ? "#" + text : location.pathname + location.search);
}

function wantedInFull() {
  const ids = new Set(opened);
  if (plot.device !== null) ids.add(plot.device);
  return [...ids].sort((a, b) => a - b);
}

// When the page last heard from devhost, by the browser's own clock (the
// one its user reads), with that clock's offset.
function browserClock() {
  const d = new Date();
  return pad(d.getHours()) + ":" + pad(d.getMinutes()) + ":" + pad(d.getSeconds()) +
    offsetText(-d.getTimezoneOffset());
}

async function refresh() {
  clearTimeout(timer);
  if (asking) return;
  asking = true;
  const state = document.getElementById("state");
  try {
    const wanted = wantedInFull();
    const url = answered === null ? "/api/v1/devices"
      : "/api/v1/devices?view=overview" + (wanted.length > 0 ? "&full=" + wanted.join(",") : "");
    const reply = await fetch(url, {cache: "no-store"});
    if (!reply.ok) throw new Error("HTTP " + reply.status);
    const body = await reply.json();
    const now = parseApiTime(body.time);
    if (now) clock = {instant: now.instant, offset: now.offset, at: Date.now()};
    const full = body.view === "overview" ? body.full : body.devices;
    for (const d of full) inFull.set(d.data_id, d);
    // A page of one device opens its card, unless the fragment says which.
    if (answered === null && !openedByFragment && body.devices.length === 1) {
      opened.add(body.devices[0].data_id);
    }
    answered = body.time;
    lost = null;
    rows = body.devices;
    cards = full;
    latest = rows.map((d) => inFull.get(d.data_id) || d);
    render(rows, cards, lost);
    plotDevices(latest);
    appendLive();
    state.textContent = "live";
    state.className = "state live";
    document.getElementById("updated").textContent = "updated " + browserClock();
  } catch (e) {
    if (!lost) lost = {since: clockText(answered)};
    render(rows, cards, lost);
    state.textContent = "devhost not reached";
    state.className = "state lost";
  }
  refreshAlarmSummary();
  asking = false;
  timer = setTimeout(refresh, 1000);
}

// A card opened has its data at once, not a second later.
function toggleCard(id) {
  if (opened.has(id)) opened.delete(id); else opened.add(id);
  writeFragment();
  if (opened.has(id) && !cards.some((d) => d.data_id === id)) refresh(); else render(rows, cards, lost);
}

function filterChanged() {
  filter.id = document.getElementById("filter-id").value.trim();
  filter.state = document.getElementById("filter-state").value;
  filter.alarms = document.getElementById("filter-alarms").checked;
  writeFragment();
  render(rows, cards, lost);
}

const openedByFragment = readFragment();
document.getElementById("overview-rows").addEventListener("click", (e) => {
  const row = e.target.closest("tr[data-id]");
  // A click that ends a selection of the row's text opens nothing.
  if (row && String(getSelection()).length === 0) toggleCard(Number(row.getAttribute("data-id")));
});
document.getElementById("devices").addEventListener("click", (e) => {
  const close = e.target.closest("[data-close]");
  if (close) toggleCard(Number(close.getAttribute("data-close")));
});
for (const id of ["filter-id", "filter-state", "filter-alarms"]) {
  document.getElementById(id).addEventListener("input", filterChanged);
}
window.addEventListener("hashchange", () => {
  readFragment();
  refresh();
});
document.getElementById("plot-device").addEventListener("change", (e) => choosePlot(e.target.value));
document.getElementById("plot-range").addEventListener("change", loadHistory);
// The login form is there only when devhost asks a token: then the page
// offers to log out.
fetch("/login", {method: "HEAD", cache: "no-store"}).then((r) => {
  if (r.ok) document.getElementById("logout").hidden = false;
}, () => {});
refresh();
