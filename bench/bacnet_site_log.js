#!/usr/bin/env node
// Counts the gateway's log lines that tell of a stall (its standard output,
// which holds every line up to "notice" and is never rotated).
//
//   node bacnet_site_log.js <gateway.log> <start-ms> <from-ms> <to-ms>
//
// For the whole run and for the window [from, to]: lines with "invoke id
// exhausted", lines with "APDU timeout", error lines; the error lines a
// minute over the window; and error lines in each minute from start-ms (the
// gateway's start). Lines carry local time to the second. Prints one JSON object.
'use strict';
const fs = require('fs');

const [path, startText, fromText, toText] = process.argv.slice(2);
if (!toText) {
  process.stderr.write('usage: see the head of bacnet_site_log.js\n');
  process.exit(2);
}
const [start, from, to] = [startText, fromText, toText].map(Number);
const MONTHS = { Jan: 0, Feb: 1, Mar: 2, Apr: 3, May: 4, Jun: 5, Jul: 6, Aug: 7, Sep: 8, Oct: 9, Nov: 10, Dec: 11 };
const LINE = /^(\d{4})-([A-Z][a-z]{2})-(\d\d)T(\d\d):(\d\d):(\d\d) (\w+) /;

const kinds = { invokeIdExhausted: (l) => l.includes('invoke id exhausted'), apduTimeout: (l) => l.includes('APDU timeout'),
                error: (l, level) => level === 'error' };
const zero = () => Object.fromEntries(Object.keys(kinds).map((k) => [k, 0]));
const result = { run: zero(), window: zero(), errorsPerMinute: 0, errorsByMinuteFromStart: [] };
for (const l of fs.readFileSync(path, 'utf8').split('\n')) {
  const m = LINE.exec(l);
  if (!m) continue;
  const ms = new Date(Number(m[1]), MONTHS[m[2]], Number(m[3]), Number(m[4]), Number(m[5]), Number(m[6])).getTime();
  const inWindow = ms >= Math.floor(from / 1000) * 1000 && ms < to;
  for (const [k, test] of Object.entries(kinds)) {
    if (!test(l, m[7])) continue;
    ++result.run[k];
    if (inWindow) ++result.window[k];
  }
  if (m[7] === 'error') {
    const minute = Math.max(0, Math.floor((ms - Math.floor(start / 1000) * 1000) / 60000));
    while (result.errorsByMinuteFromStart.length <= minute) result.errorsByMinuteFromStart.push(0);
    ++result.errorsByMinuteFromStart[minute];
  }
}
result.errorsPerMinute = Number((result.window.error / ((to - from) / 60000)).toFixed(1));
process.stdout.write(JSON.stringify(result) + '\n');
