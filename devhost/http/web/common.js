// What every part of the page uses: making elements, and the controller's
// times as the API writes them.
"use strict";

let clock = null;   // the controller's clock as last fetched: {instant, offset, at}

function el(tag, attrs, children) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs || {})) {
    if (k === "text") e.textContent = v; else e.setAttribute(k, v);
  }
  for (const c of children || []) e.appendChild(c);
  return e;
}

function pad(n) { return String(n).padStart(2, "0"); }

// Times as the API writes them: RFC 3339, the controller's local time with
// its offset from UTC ("2026-12-19T05:41:17+08:00"). The plot runs on the
// controller's clock, whatever the browser's zone: each record is placed at
// its instant, and the axis shows that instant at the controller's offset
// (an x whose UTC fields are the controller's wall time, labelsUTC).
function parseApiTime(text) {
  const m = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})(\.\d+)?(Z|([+-])(\d{2}):(\d{2}))$/.exec(text || "");
  if (!m) return null;
  const offset = m[8] === "Z" ? 0 : (m[9] === "-" ? -1 : 1) * (Number(m[10]) * 60 + Number(m[11]));
  const wall = Date.UTC(+m[1], m[2] - 1, +m[3], +m[4], +m[5], +m[6]) +
    (m[7] ? Math.round(Number(m[7]) * 1000) : 0);
  return {instant: wall - offset * 60000, offset: offset};
}

function offsetText(minutes) {
  const a = Math.abs(minutes);
  return (minutes < 0 ? "-" : "+") + pad(Math.floor(a / 60)) + ":" + pad(a % 60);
}

// "2026-12-19 08:48:41+08:00" of an API time: the controller's wall clock
// with its offset, as every time the page shows.
function clockText(time) { return time ? time.replace("T", " ") : ""; }

// The instant as the controller's clock shows it.
function wallClock(instant, offset) { return new Date(instant + offset * 60000); }

function wallText(d) {
  return d.getUTCFullYear() + "-" + pad(d.getUTCMonth() + 1) + "-" + pad(d.getUTCDate()) + "T" +
    pad(d.getUTCHours()) + ":" + pad(d.getUTCMinutes()) + ":" + pad(d.getUTCSeconds());
}

// An instant for the API, in the controller's time with its offset.
function apiTime(instant, offset) { return wallText(wallClock(instant, offset)) + offsetText(offset); }

// The controller's clock now, reckoned from its last answer.
function controllerNow() {
  return clock ? {instant: clock.instant + (Date.now() - clock.at), offset: clock.offset} : null;
}

function shown(v) {
  if (typeof v !== "number") return String(v);
  // toFixed(3) always leaves a fraction, so trailing zeros are the fraction's.
  return Math.abs(v) >= 1000 ? v.toFixed(1) : v.toFixed(3).replace(/\.?0+$/, "");
}

