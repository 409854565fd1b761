#!/usr/bin/env node
// What a stop of the whole gateway did to its cloud link, from the resume on
// (bench/bacnet_site.sh --gateway-stop).
//
//   node bacnet_site_resume.js <site.log> <cloud.log> <mosquitto.log> <gateway.log> <token> <resume-ms> <to-ms> [<trace>...]
//
// - when the first telemetry payload after the resume reached the broker, and
//   the payloads that did in each 10 s from the resume;
// - of the values the site set from the resume to 20 s before to-ms, the
//   share that reached the broker at any time up to to-ms, and the values
//   missed in each 10 s from the resume: a payload's entry
//   carries the time the gateway read the value ("ts"), and a value counts
//   as arrived when an entry read between its change and the device's next
//   change (1 s either side) carries it; consecutive values of an object
//   always differ, so the match is unambiguous however late it arrived;
// - the broker's connections of the gateway (client id <token>) and their
//   ends, and the gateway's "MQTT connected" and "MQTT connection lost"
//   lines, each in seconds from the resume (both logs carry local time to
//   the second);
// - the lines of a sanitizer's report in the gateway's output;
// - given the MQTT library's trace files (MQTT_C_CLIENT_TRACE at level
//   PROTOCOL or above), the publishes whose write failed ("-> PUBLISH ...
//   rc -1", or -2 where the store refused it), in seconds from the resume:
//   the library then frees the message it keeps in flight and resends freed
//   memory at its next connection.
// Prints one JSON object.
'use strict';
const fs = require('fs');

const [sitePath, cloudPath, brokerPath, gatewayPath, token, resumeText, toText, ...tracePaths] = process.argv.slice(2);
if (!toText) {
  process.stderr.write('usage: see the head of bacnet_site_resume.js\n');
  process.exit(2);
}
const resume = Number(resumeText);
const to = Number(toText);
const settleMs = 20000;
const slackMs = 1000;

const lines = (path) => (fs.existsSync(path) ? fs.readFileSync(path, 'utf8').split('\n').filter((l) => l.length > 0) : []);
const parse = (l) => { try { return JSON.parse(l); } catch (e) { return null; } };
const same = (a, b) => typeof a === 'number' && typeof b === 'number' && Math.abs(a - b) < 1e-3;
const fromResume = (ms) => Number(((ms - resume) / 1000).toFixed(1));

// changes.get(serial): [{ms, values}] in time order.
const changes = new Map();
for (const e of lines(sitePath).map(parse)) {
  if (!e || e.event !== 'change') continue;
  const serial = `SITE-${e.device}`;
  if (!changes.has(serial)) changes.set(serial, []);
  changes.get(serial).push({ ms: e.ms, values: e.values });
}

// read.get(serial + '/' + name): [{ts, value}] of every entry that reached the broker.
const read = new Map();
const arrivals = [];
for (const l of lines(cloudPath)) {
  const tab = l.indexOf('\t');
  const ms = Math.round(Number(l.slice(0, tab)) * 1000);
  const payload = parse(l.slice(tab + 1));
  if (!payload || !(ms >= 0)) continue;
  arrivals.push(ms);
  for (const [serial, entries] of Object.entries(payload)) {
    for (const entry of Array.isArray(entries) ? entries : []) {
      for (const [name, value] of Object.entries(entry.values || {})) {
        const key = `${serial}/${name}`;
        if (!read.has(key)) read.set(key, []);
        read.get(key).push({ ts: entry.ts, value });
      }
    }
  }
}

const result = { firstAfterResumeS: null, payloadsBy10s: [], values: 0, arrived: 0, share: 0, missedBy10s: [],
                 brokerConnections: [], brokerEnds: [], gatewayConnected: [], gatewayLost: [], sanitizer: [],
                 failedPublishWrites: [] };

const after = arrivals.filter((ms) => ms >= resume && ms <= to);
if (after.length) result.firstAfterResumeS = fromResume(Math.min(...after));
for (let bin = 0; bin < Math.ceil((to - resume) / 10000); ++bin) result.payloadsBy10s.push(0);
for (const ms of after) ++result.payloadsBy10s[Math.min(result.payloadsBy10s.length - 1, Math.floor((ms - resume) / 10000))];

for (const [serial, list] of changes) {
  list.forEach((c, n) => {
    if (c.ms < resume || c.ms > to - settleMs) return;
    const until = n + 1 < list.length ? list[n + 1].ms : Infinity;
    for (const [name, value] of Object.entries(c.values)) {
      ++result.values;
      const seen = (read.get(`${serial}/${name}`) || []).some(
        (r) => r.ts >= c.ms - slackMs && r.ts < until + slackMs && same(r.value, value));
      if (seen) {
        ++result.arrived;
      } else {
        const bin = Math.floor((c.ms - resume) / 10000);
        while (result.missedBy10s.length <= bin) result.missedBy10s.push(0);
        ++result.missedBy10s[bin];
      }
    }
  });
}
result.share = result.values ? result.arrived / result.values : 0;

// "2026-12-14T01:37:05: New client connected ..." (mosquitto) and
// "2026-Dec-14T01:37:05 notice ..." (the gateway), both local time.
const MONTHS = { Jan: 0, Feb: 1, Mar: 2, Apr: 3, May: 4, Jun: 5, Jul: 6, Aug: 7, Sep: 8, Oct: 9, Nov: 10, Dec: 11 };
const BROKER = /^(\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d): (.*)$/;
const GATEWAY = /^(\d{4})-([A-Z][a-z]{2})-(\d\d)T(\d\d):(\d\d):(\d\d) \w+ (.*)$/;
const secondsOf = (y, mo, d, h, mi, s) => new Date(y, mo, d, h, mi, s).getTime();
// A line stamped in the resume's own second counts as after it.
const sinceResume = (ms) => (ms >= Math.floor(resume / 1000) * 1000 ? fromResume(Math.max(ms, resume)) : null);

for (const l of lines(brokerPath)) {
  const m = BROKER.exec(l);
  if (!m) continue;
  const at = sinceResume(secondsOf(+m[1], +m[2] - 1, +m[3], +m[4], +m[5], +m[6]));
  if (at === null) continue;
  if (m[7].startsWith('New client connected') && m[7].includes(` as ${token} `)) result.brokerConnections.push(at);
  else if (m[7].startsWith(`Client ${token} `) && /disconnect|closed/.test(m[7])) result.brokerEnds.push(`${at} s: ${m[7]}`);
}
for (const l of lines(gatewayPath)) {
  const m = GATEWAY.exec(l);
  if (m) {
    const at = sinceResume(secondsOf(+m[1], MONTHS[m[2]], +m[3], +m[4], +m[5], +m[6]));
    if (at === null) continue;
    if (m[7].startsWith('MQTT connected to server')) result.gatewayConnected.push(at);
    else if (m[7].startsWith('MQTT connection lost')) {
      const cause = m[7].replace(/.* cause: ?/, '');
      result.gatewayLost.push(cause ? `${at} (${cause})` : `${at}`);
    }
  } else if (/^(==\d+==ERROR|SUMMARY: |==\d+== (Invalid|Thread \d+:))/.test(l) || /runtime error:/.test(l)) {
    if (result.sanitizer.length < 20) result.sanitizer.push(l);
  }
}
// "20261214 081449.137 5 site-token -> PUBLISH msgid: 4 qos: 1 retained: 1 rc -1 payload ..."
const TRACE = /^(\d{4})(\d\d)(\d\d) (\d\d)(\d\d)(\d\d)\.(\d{3}) \d+ \S+ -> PUBLISH msgid: (\d+) .* rc (-?\d+) /;
for (const path of tracePaths) {
  for (const l of lines(path)) {
    const m = TRACE.exec(l);
    if (!m || (m[9] !== '-1' && m[9] !== '-2')) continue;
    const ms = secondsOf(+m[1], +m[2] - 1, +m[3], +m[4], +m[5], +m[6]) + Number(m[7]);
    result.failedPublishWrites.push(`${fromResume(ms)} s (msgid ${m[8]}, rc ${m[9]})`);
  }
}
process.stdout.write(JSON.stringify(result) + '\n');
