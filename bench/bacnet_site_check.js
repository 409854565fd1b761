#!/usr/bin/env node
// Compares what the simulated site held (tests/bacnet_peer/site.js output)
// with what reached the cloud broker (mosquitto_sub -F '%U\t%p' output).
//
//   node bacnet_site_check.js <site.log> <cloud.log> <tuko.json> <from-ms> <to-ms> <window-ms> [<after-ms>]
//
// Every change the site made in [from, to - window] counts once per object:
// it arrived when a telemetry payload carried that value for that device and
// object within window ms of the change. A binary or multi-state value that
// recurs within the window cannot be told from its earlier occurrence; with
// values changing every 10 s a binary value recurs after 20 s. Also counts
// published values that the object did not hold in the two minutes before
// (a result applied to the wrong device or object). With after-ms (the end of
// a stall), also counts the changes from then on apart ("after"); how long
// after it the last of them that did not arrive was made ("lastMissMs"; 0
// when none missed), and the same for the misses of 10 s in which two or more
// devices missed values ("recoveredMs": from then on every value arrived but
// for a lone device whose poll falls on the instant of its change, which
// sampling at the period of the change cannot avoid); the devices that missed
// values from then on ("devicesAfter"), and the changes missed in each 30 s
// from from-ms ("missedBy30s"). Of the values of polled devices that did
// not arrive, counts those that no ReadPropertyMultiple of their object was
// answered with ("unread": the site's "read" lines): polls a period apart
// that fall on either side of a value held for one period never read it,
// whatever the gateway does. Prints one JSON object.
'use strict';
const fs = require('fs');

const [sitePath, cloudPath, settingsPath, fromText, toText, windowText, afterText] = process.argv.slice(2);
if (!windowText) {
  process.stderr.write('usage: see the head of bacnet_site_check.js\n');
  process.exit(2);
}
const from = Number(fromText);
const to = Number(toText);
const window = Number(windowText);
const after = afterText === undefined ? null : Number(afterText);
const recentMs = 120000;

const lines = (path) => fs.readFileSync(path, 'utf8').split('\n').filter((l) => l.length > 0);
const parse = (l) => { try { return JSON.parse(l); } catch (e) { return null; } };
const same = (a, b) => typeof a === 'number' && typeof b === 'number' && Math.abs(a - b) < 1e-3;

const covBySerial = new Map();
for (const entry of JSON.parse(fs.readFileSync(settingsPath, 'utf8')).tukoconfig.bacnetDevices) {
  covBySerial.set(entry.serialnumber, !!entry.isCovEnabled);
}

// changes.get(serial): [{ms, values}] in time order.
const changes = new Map();
for (const e of lines(sitePath).map(parse)) {
  if (!e || e.event !== 'change') continue;
  const serial = `SITE-${e.device}`;
  if (!changes.has(serial)) changes.set(serial, []);
  changes.get(serial).push({ ms: e.ms, k: e.k, values: e.values });
}

// readKs.get(serial + '/' + name): the changes (k) of which a
// ReadPropertyMultiple read the object's value.
const readKs = new Map();
for (const e of lines(sitePath).map(parse)) {
  if (!e || e.event !== 'read') continue;
  for (const name of e.names || []) {
    const key = `SITE-${e.device}/${name}`;
    if (!readKs.has(key)) readKs.set(key, new Set());
    readKs.get(key).add(e.k);
  }
}

// arrivals.get(serial + '/' + name): [{ms, value}] in arrival order.
const arrivals = new Map();
let payloads = 0;
let unknownSerials = 0;
for (const l of lines(cloudPath)) {
  const tab = l.indexOf('\t');
  const ms = Math.round(Number(l.slice(0, tab)) * 1000);
  const payload = parse(l.slice(tab + 1));
  if (!payload || !(ms >= 0)) continue;
  ++payloads;
  for (const [serial, entries] of Object.entries(payload)) {
    if (!changes.has(serial)) { ++unknownSerials; continue; }
    for (const entry of Array.isArray(entries) ? entries : []) {
      for (const [name, value] of Object.entries(entry.values || {})) {
        const key = `${serial}/${name}`;
        if (!arrivals.has(key)) arrivals.set(key, []);
        arrivals.get(key).push({ ms, value });
      }
    }
  }
}

const percentile = (sorted, p) => (sorted.length ? sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))] : null);

const result = { changes: 0, arrived: 0, share: 0, cov: { changes: 0, arrived: 0 }, polled: { changes: 0, arrived: 0 },
                 latencyMs: {}, payloads, unknownSerials, neverHeld: 0, neverHeldExamples: [], worstDevices: [],
                 unread: 0 };
const count = () => ({ changes: 0, arrived: 0, cov: { changes: 0, arrived: 0 }, polled: { changes: 0, arrived: 0 } });
if (after !== null) Object.assign(result, { after: count(), lastMissMs: 0, recoveredMs: 0, devicesAfter: [], missedBy30s: [] });
const missesAfter = [];  // [ms after the end, serial]
const latencies = [];
const missedByDevice = new Map();
for (const [serial, list] of changes) {
  const kind = covBySerial.get(serial) ? result.cov : result.polled;
  for (const c of list) {
    if (c.ms < from || c.ms > to - window) continue;
    const afterEnd = after !== null && c.ms >= after;
    const afterKind = afterEnd && (covBySerial.get(serial) ? result.after.cov : result.after.polled);
    for (const [name, value] of Object.entries(c.values)) {
      ++result.changes;
      ++kind.changes;
      if (afterEnd) { ++result.after.changes; ++afterKind.changes; }
      const hit = (arrivals.get(`${serial}/${name}`) || []).find((a) => a.ms >= c.ms && a.ms <= c.ms + window && same(a.value, value));
      if (hit) {
        ++result.arrived;
        ++kind.arrived;
        if (afterEnd) { ++result.after.arrived; ++afterKind.arrived; }
        latencies.push(hit.ms - c.ms);
      } else {
        missedByDevice.set(serial, (missedByDevice.get(serial) || 0) + 1);
        if (!covBySerial.get(serial) && !(readKs.get(`${serial}/${name}`) || new Set()).has(c.k)) ++result.unread;
        if (after !== null) {
          const bin = Math.floor((c.ms - from) / 30000);
          while (result.missedBy30s.length <= bin) result.missedBy30s.push(0);
          ++result.missedBy30s[bin];
          if (afterEnd) missesAfter.push([c.ms - after, serial]);
        }
      }
    }
  }
}

// Published values the object did not hold at any time in the two minutes
// before (and up to the window after, for clock skew between the processes).
for (const [key, list] of arrivals) {
  const [serial, name] = key.split('/');
  const held = changes.get(serial);
  for (const a of list) {
    if (a.ms < from || a.ms > to) continue;
    const ok = held.some((c, n) => {
      const until = n + 1 < held.length ? held[n + 1].ms : Infinity;
      return c.ms <= a.ms + 1000 && until >= a.ms - recentMs && same(c.values[name], a.value);
    });
    if (!ok) {
      ++result.neverHeld;
      if (result.neverHeldExamples.length < 10) result.neverHeldExamples.push({ serial, name, value: a.value, ms: a.ms });
    }
  }
}

if (after !== null) {
  const bins = Math.ceil((to - window - from) / 30000);
  while (result.missedBy30s.length < bins) result.missedBy30s.push(0);
  const slots = new Map();  // 10 s from the end: serials that missed
  const bySerial = new Map();
  for (const [ms, serial] of missesAfter) {
    const slot = Math.floor(ms / 10000);
    if (!slots.has(slot)) slots.set(slot, new Set());
    slots.get(slot).add(serial);
    bySerial.set(serial, (bySerial.get(serial) || 0) + 1);
    result.lastMissMs = Math.max(result.lastMissMs, ms);
  }
  for (const [ms, serial] of missesAfter) {
    if (slots.get(Math.floor(ms / 10000)).size >= 2) result.recoveredMs = Math.max(result.recoveredMs, ms);
  }
  result.devicesAfter = [...bySerial].sort((a, b) => b[1] - a[1]).map(([serial, missed]) => ({ serial, missed }));
}
latencies.sort((a, b) => a - b);
result.share = result.changes ? result.arrived / result.changes : 0;
result.latencyMs = { p50: percentile(latencies, 0.5), p90: percentile(latencies, 0.9), p99: percentile(latencies, 0.99),
                     max: latencies.length ? latencies[latencies.length - 1] : null };
result.worstDevices = [...missedByDevice].sort((a, b) => b[1] - a[1]).slice(0, 10)
  .map(([serial, missed]) => ({ serial, cov: covBySerial.get(serial), missed }));
result.devicesMissing = missedByDevice.size;
process.stdout.write(JSON.stringify(result) + '\n');
