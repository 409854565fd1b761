#!/usr/bin/env node
// BACnet peers for the gateway's tests, run inside a sandbox host's network
// namespace on UDP port 47808. Every line written is one JSON object.
//
//   node peer.js whois <wait-ms> [low high]         Who-Is as a global broadcast; prints each I-Am
//   node peer.js dcc <address> <minutes> <mode> [password]   DeviceCommunicationControl; prints the outcome
//   node peer.js send <address> <wait-ms> <hex>...  raw datagrams (BVLC included); prints what comes back
//   node peer.js fuzz <address> <count> <seed>      random and mutated datagrams, unicast and broadcast
//   node peer.js bbmd <ack|nak|none>                a BBMD on a subnet of its own, until ended: answers every
//                                                   Register-Foreign-Device so, forwards a Who-Is (from
//                                                   192.0.2.30) to each device once acknowledged, prints each
//                                                   registration and each Who-Is or I-Am that arrives as
//                                                   Distribute-Broadcast-To-Network
//
// The library covers the services it knows; raw datagrams cover the rest
// (routed, segmented or malformed frames).
'use strict';
const dgram = require('dgram');
const Bacnet = require('@bacnet-js/client').default;

const BROADCAST = '198.51.100.255';
const PORT = 47808;
const DISTRIBUTE_BROADCAST = 0x09;
const print = (o) => process.stdout.write(JSON.stringify(o) + '\n');

function client() {
  const c = new Bacnet({ port: PORT, broadcastAddress: BROADCAST, apduTimeout: 3000 });
  c.on('error', (e) => print({ event: 'error', message: String(e && e.message) }));
  return c;
}

function whois(wait, low, high) {
  const c = client();
  c.on('iAm', (m) => print({ event: 'iAm', address: m.header.sender.address, ...m.payload }));
  const options = low === undefined ? undefined : { lowLimit: Number(low), highLimit: Number(high) };
  setTimeout(() => c.whoIs(options), 200);
  setTimeout(() => { c.close(); process.exit(0); }, 200 + Number(wait));
}

async function dcc(address, minutes, mode, password) {
  const c = client();
  try {
    const options = password === undefined ? {} : { password };
    await c.deviceCommunicationControl({ address }, Number(minutes), Number(mode), options);
    print({ event: 'dcc', ok: true });
  } catch (e) {
    print({ event: 'dcc', ok: false, error: String(e && e.message) });
  }
  c.close();
  process.exit(0);
}

function raw(onReady) {
  const s = dgram.createSocket({ type: 'udp4' });
  s.on('message', (msg, rinfo) => print({ event: 'rx', from: `${rinfo.address}:${rinfo.port}`, hex: msg.toString('hex') }));
  s.bind(PORT, () => { s.setBroadcast(true); onReady(s); });
  return s;
}

function send(address, wait, hexes) {
  raw((s) => {
    for (const h of hexes) s.send(Buffer.from(h, 'hex'), PORT, address);
    setTimeout(() => { s.close(); process.exit(0); }, Number(wait));
  });
}

// Valid frames the mutations start from.
const SEEDS = [
  '810b000c0120ffff00ff1008', '810a000801001008', '810b00140120ffff00ff10080b05ef891b05ef89',
  '810a001101040005010c0c0205ef89194d', '810a000e01040005021109011901', '810a00090100200001',
  '810a000d010050000c91009100', '810a0008010071000004', '8104001ac6336409bac001001000c4020003e82205c49100210f',
  '810a0011010c04d20601020304050600050111', '810a000f01040e050700010c0c02', '8109000801001008',
];

function fuzz(address, count, seed) {
  let state = Number(seed) >>> 0 || 1;
  const next = () => { state ^= state << 13; state >>>= 0; state ^= state >>> 17; state ^= state << 5; state >>>= 0; return state; };
  const datagram = () => {
    const kind = next() % 4;
    if (kind === 0) return Buffer.from(Array.from({ length: next() % 80 }, () => next() & 255));
    const b = Buffer.from(SEEDS[next() % SEEDS.length], 'hex');
    const flips = 1 + next() % 4;
    for (let i = 0; i < flips && b.length; ++i) b[next() % b.length] = next() & 255;
    if (kind === 2 && b.length > 4) return b.subarray(0, next() % b.length);
    if (kind === 3) return Buffer.concat([b, Buffer.from(Array.from({ length: next() % 16 }, () => next() & 255))]);
    return b;
  };
  raw((s) => {
    let sent = 0;
    const batch = () => {
      for (let i = 0; i < 100 && sent < count; ++i, ++sent) {
        s.send(datagram(), PORT, next() % 4 === 0 ? BROADCAST : address);
      }
      if (sent < count) { setTimeout(batch, 20); return; }
      print({ event: 'fuzz', sent });
      setTimeout(() => { s.close(); process.exit(0); }, 500);
    };
    batch();
  });
}

function bbmd(reply) {
  const c = client();
  const acknowledged = new Set();
  c.on('listening', () => print({ event: 'listening' }));
  c.on('registerForeignDevice', (m) => {
    const from = m.header.sender.address;
    print({ event: 'register', from, ttl: m.payload.ttl, ms: Date.now() });
    if (reply === 'none') return;
    c.resultResponse({ address: from }, reply === 'ack' ? 0x0000 : 0x0030);
    if (reply !== 'ack' || acknowledged.has(from)) return;
    acknowledged.add(from);
    c.whoIs({ address: from, forwardedFrom: '192.0.2.30' });
  });
  for (const service of ['whoIs', 'iAm']) {
    c.on(service, (m) => {
      if (m.header.func !== DISTRIBUTE_BROADCAST) return;
      print({ event: 'distribute', service, from: m.header.sender.address, ...m.payload });
    });
  }
}

const [cmd, ...args] = process.argv.slice(2);
if (cmd === 'whois') whois(args[0], args[1], args[2]);
else if (cmd === 'dcc') dcc(args[0], args[1], args[2], args[3]);
else if (cmd === 'send') send(args[0], args[1], args.slice(2));
else if (cmd === 'fuzz') fuzz(args[0], Number(args[1]), args[2]);
else if (cmd === 'bbmd') bbmd(args[0]);
else { process.stderr.write('usage: see the head of peer.js\n'); process.exit(2); }
