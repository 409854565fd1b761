#!/usr/bin/env node
// Many BACnet devices in one process that announce themselves and answer
// nothing else, run in a sandbox LAN host whose eth0 holds one address per
// device. Each answers a Who-Is that takes in its instance with an I-Am from
// its own address; a confirmed request that reaches it is printed and left
// unanswered. Every line written is one JSON object.
//
//   node iam_only.js <first-instance> <address>...   instance first + i at the i-th address
'use strict';
const dgram = require('dgram');

const PORT = 47808;
const BROADCAST = '198.51.100.255';
const print = (o) => process.stdout.write(JSON.stringify({ ms: Date.now(), ...o }) + '\n');

const [firstArg, ...addresses] = process.argv.slice(2);
const first = Number(firstArg);

// Original-Broadcast-NPDU of an I-Am: max APDU 1476, no segmentation, vendor 260.
function iAm(instance) {
  const id = (8 << 22 | instance) >>> 0;
  const apdu = [0x10, 0x00, 0xc4, id >>> 24, (id >>> 16) & 255, (id >>> 8) & 255, id & 255,
                0x22, 0x05, 0xc4, 0x91, 0x03, 0x22, 0x01, 0x04];
  const npdu = [0x01, 0x00, ...apdu];
  return Buffer.from([0x81, 0x0b, 0, npdu.length + 4, ...npdu]);
}

// The APDU of a BVLC datagram, or null.
function apduOf(msg) {
  if (msg.length < 6 || msg[0] !== 0x81) return null;
  const n = msg.subarray(4);
  let at = 2;
  if (n[1] & 0x20) at += 3 + n[at + 2];
  if (n[1] & 0x08) at += 3 + n[at + 2];
  if (n[1] & 0x20) at += 1;
  return n.subarray(at);
}

// A context-tagged unsigned at `at`: [value, next offset], or null.
function contextUnsigned(a, at, tag) {
  if (at >= a.length || (a[at] >> 4) !== tag || !(a[at] & 0x08)) return null;
  const len = a[at] & 7;
  let v = 0;
  for (let i = 1; i <= len; ++i) v = v * 256 + a[at + i];
  return [v, at + 1 + len];
}

function inRange(apdu, instance) {
  if (apdu.length <= 2) return true;
  const low = contextUnsigned(apdu, 2, 0);
  const high = low && contextUnsigned(apdu, low[1], 1);
  return !!high && low[0] <= instance && instance <= high[0];
}

const devices = addresses.map((address, i) => ({ address, instance: first + i }));
let bound = 0;
const listener = dgram.createSocket({ type: 'udp4', reuseAddr: true });
for (const d of devices) {
  d.socket = dgram.createSocket({ type: 'udp4', reuseAddr: true });
  d.socket.on('message', (msg) => {
    const a = apduOf(msg);
    if (a && (a[0] >> 4) === 0 && a.length >= 4) print({ event: 'request', instance: d.instance, service: a[3] });
  });
  d.socket.bind(PORT, d.address, () => { d.socket.setBroadcast(true); if (++bound === devices.length) ready(); });
}

function ready() {
  listener.on('message', (msg) => {
    const a = apduOf(msg);
    if (!a || a[0] !== 0x10 || a[1] !== 0x08) return;
    for (const d of devices) if (inRange(a, d.instance)) d.socket.send(iAm(d.instance), PORT, BROADCAST);
  });
  listener.bind(PORT, '0.0.0.0', () => print({ event: 'listening', devices: devices.length }));
}
