#!/usr/bin/env node
// BACnet peers for the gateway's tests, run inside a sandbox host's network
// namespace on UDP port 47808. Every line written is one JSON object.
//
//   node peer.js whois <wait-ms> [low high]         Who-Is as a global broadcast; prints each I-Am
//   node peer.js dcc <address> <minutes> <mode> [password]   DeviceCommunicationControl; prints the outcome
//   node peer.js read <address> <type> <instance> <property>...   ReadProperty of each; prints each answer
//   node peer.js rpm <address> <max-apdu-code> <type> <instance> <property>...   one ReadPropertyMultiple
//   node peer.js write <address> <type> <instance> <property> string|unsigned <value>   WriteProperty
//   node peer.js send <address> <wait-ms> <hex>...  raw datagrams (BVLC included); prints what comes back
//   node peer.js fuzz <address> <count> <seed>      random and mutated datagrams, unicast and broadcast
//   node peer.js device <instance> <wait-ms> [max-apdu]
//                                                   a remote device (objects below): I-Am (announcing max-apdu,
//                                                   1476 by default), ReadProperty, ReadPropertyMultiple,
//                                                   SubscribeCOV, then a COV notification
//   node peer.js script <wait-ms> <iam-hex> [<service>=<apdu-hex>]...
//                                                   a raw device: answers Who-Is with the I-Am NPDU given and
//                                                   each confirmed request of <service> with the APDU given
//                                                   ("ii" stands for the request's invoke id); silent otherwise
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
const { IAm } = require('@bacnet-js/client/dist/lib/services');
const baNpdu = require('@bacnet-js/client/dist/lib/npdu');
const baApdu = require('@bacnet-js/client/dist/lib/apdu');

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

// Values as plain JSON: each element's application tag and value.
const plain = (values) => (values || []).map((v) => ({ type: v.type, value: v.value }));
const failure = (e) => String(e && e.message);

async function read(address, type, instance, properties) {
  const c = client();
  for (const p of properties) {
    try {
      const r = await c.readProperty({ address }, { type: Number(type), instance: Number(instance) }, Number(p));
      print({ event: 'read', property: Number(p), ok: true, values: plain(r.values) });
    } catch (e) {
      print({ event: 'read', property: Number(p), ok: false, error: failure(e) });
    }
  }
  c.close();
  process.exit(0);
}

async function rpm(address, maxApdu, type, instance, properties) {
  const c = client();
  const request = [{
    objectId: { type: Number(type), instance: Number(instance) },
    properties: properties.map((p) => ({ id: Number(p) })),
  }];
  try {
    const r = await c.readPropertyMultiple({ address }, request, { maxApdu: Number(maxApdu) });
    const results = r.values.flatMap((o) => o.values.map((v) => ({ property: v.id, values: plain(v.value) })));
    print({ event: 'rpm', ok: true, results });
  } catch (e) {
    print({ event: 'rpm', ok: false, error: failure(e) });
  }
  c.close();
  process.exit(0);
}

async function write(address, type, instance, property, kind, value) {
  const c = client();
  const v = kind === 'string' ? { type: 7, value } : { type: 2, value: Number(value) };
  try {
    await c.writeProperty({ address }, { type: Number(type), instance: Number(instance) }, Number(property), [v], {});
    print({ event: 'write', ok: true });
  } catch (e) {
    print({ event: 'write', ok: false, error: failure(e) });
  }
  c.close();
  process.exit(0);
}

function raw(onReady) {
  const s = dgram.createSocket({ type: 'udp4' });
  s.on('message', (msg, rinfo) => print({ event: 'rx', from: `${rinfo.address}:${rinfo.port}`, hex: msg.toString('hex') }));
  s.bind(PORT, () => { s.setBroadcast(true); print({ event: 'listening' }); onReady(s); });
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

// The objects of `device`: values by object type, instance and property.
const T = { NULL: 0, UNSIGNED: 2, REAL: 4, STRING: 7, BITS: 8, ENUM: 9 };
const nulls = (n) => Array.from({ length: n }, () => ({ type: T.NULL, value: null }));
function objects(instance) {
  const flags = (bits) => [{ type: T.BITS, value: { bitsUsed: 4, value: [bits] } }];
  return {
    [`8:${instance}`]: {  // device: ReadPropertyMultiple (14) and SubscribeCOV (5) supported
      97: [{ type: T.BITS, value: { bitsUsed: 40, value: [0x20, 0x40, 0, 0, 0] } }],
      77: [{ type: T.STRING, value: 'Air handler' }],
    },
    '0:1': { 85: [{ type: T.REAL, value: 21.5 }], 117: [{ type: T.ENUM, value: 62 }],
             77: [{ type: T.STRING, value: 'Supply temp' }], 111: flags(0x0A) },
    '1:1': { 85: [{ type: T.REAL, value: 50 }], 87: [...nulls(7), { type: T.REAL, value: 50 }, ...nulls(8)] },
    '3:1': { 85: [{ type: T.ENUM, value: 1 }], 111: flags(0) },
    '4:1': { 85: [{ type: T.ENUM, value: 1 }], 87: [{ type: T.ENUM, value: 1 }, ...nulls(15)] },
    '19:1': { 85: [{ type: T.UNSIGNED, value: 3 }],
              110: ['Off', 'On', 'Auto'].map((t) => ({ type: T.STRING, value: t })) },
  };
}
const UNKNOWN_PROPERTY = { type: 'BacnetError', errorClass: 2, errorCode: 32 };

// An I-Am as the library's iAmResponse sends it, with the maximum APDU given.
function iAm(c, receiver, instance, maxApdu) {
  const buffer = c._getApduBuffer(receiver);
  baNpdu.encode(buffer, 0, receiver);
  baApdu.encodeUnconfirmedServiceRequest(buffer, 0x10, 0);
  IAm.encode(buffer, instance, maxApdu, 0, 260);
  c.sendBvlc(receiver, buffer);
}

function device(instance, wait, maxApdu = 1476) {
  const c = client();
  const db = objects(Number(instance));
  const lookUp = (o, p) => (db[`${o.type}:${o.instance}`] || {})[p];
  c.on('listening', () => print({ event: 'listening' }));
  c.on('whoIs', (m) => {
    const { lowLimit, highLimit } = m.payload || {};
    if (lowLimit === undefined || (lowLimit <= instance && instance <= highLimit)) {
      iAm(c, { address: m.header.sender.address }, Number(instance), Number(maxApdu));
    }
  });
  c.on('readProperty', (m) => {
    const { objectId, property } = m.payload;
    const value = lookUp(objectId, property.id);
    print({ event: 'readProperty', objectId, property: property.id });
    if (!value) return c.errorResponse(m.header.sender, 12, m.invokeId, 2, 32);
    c.readPropertyResponse(m.header.sender, m.invokeId, objectId, property, value);
  });
  c.on('readPropertyMultiple', (m) => {
    const values = m.payload.properties.map(({ objectId, properties }) => ({
      objectId,
      values: properties.map((property) => ({
        property, value: lookUp(objectId, property.id) || [{ value: UNKNOWN_PROPERTY }] })),
    }));
    print({ event: 'readPropertyMultiple', objects: values.length });
    c.readPropertyMultipleResponse(m.header.sender, m.invokeId, values);
  });
  c.on('subscribeCov', (m) => {
    const p = m.payload;
    print({ event: 'subscribeCov', processId: p.subscriberProcessId, confirmed: p.issueConfirmedNotifications,
            lifetime: p.lifetime, cancel: p.cancellationRequest });
    c.simpleAckResponse(m.header.sender, 5, m.invokeId);
    // No index given: this version of the library writes one exactly when it
    // is "all" (0xFFFFFFFF).
    const values = [85, 111].map((id) => ({ property: { id }, value: lookUp(p.monitoredObjectId, id) }));
    setTimeout(async () => {
      if (!p.issueConfirmedNotifications) {
        c.unconfirmedCOVNotification(m.header.sender, p.subscriberProcessId, Number(instance),
                                     p.monitoredObjectId, p.lifetime, values);
        return;
      }
      try {
        await c.confirmedCOVNotification(m.header.sender, p.monitoredObjectId, p.subscriberProcessId,
                                         Number(instance), p.lifetime, values);
        print({ event: 'covNotification', acknowledged: true });
      } catch (e) {
        print({ event: 'covNotification', acknowledged: false, error: String(e && e.message) });
      }
    }, 300);
  });
  setTimeout(() => { c.close(); process.exit(0); }, Number(wait));
}

// The NPCI of a received NPDU: its length (DNET and SNET skipped).
function npciLength(b) {
  let at = 2;
  if (b[1] & 0x20) at += 3 + b[at + 2];
  if (b[1] & 0x08) at += 3 + b[at + 2];
  if (b[1] & 0x20) at += 1;
  return at;
}

function script(wait, iamHex, rules) {
  const replies = Object.fromEntries(rules.map((r) => r.split('=')));
  raw((s) => {
    s.on('message', (msg, rinfo) => {
      if (msg[0] !== 0x81 || msg.length < 8) return;
      const npdu = msg.subarray(4);
      const apdu = npdu.subarray(npciLength(npdu));
      const reply = (hex) => {
        const n = Buffer.from(hex, 'hex');
        s.send(Buffer.concat([Buffer.from([0x81, 0x0a, 0, n.length + 4]), n]), rinfo.port, rinfo.address);
      };
      if (apdu[0] === 0x10 && apdu[1] === 0x08) reply(iamHex);
      if ((apdu[0] >> 4) === 0 && replies[apdu[3]]) {
        const id = apdu[2].toString(16).padStart(2, '0');
        reply('0100' + replies[apdu[3]].replaceAll('ii', id));
      }
    });
    setTimeout(() => { s.close(); process.exit(0); }, Number(wait));
  });
}

const [cmd, ...args] = process.argv.slice(2);
if (cmd === 'whois') whois(args[0], args[1], args[2]);
else if (cmd === 'dcc') dcc(args[0], args[1], args[2], args[3]);
else if (cmd === 'send') send(args[0], args[1], args.slice(2));
else if (cmd === 'read') read(args[0], args[1], args[2], args.slice(3));
else if (cmd === 'rpm') rpm(args[0], args[1], args[2], args[3], args.slice(4));
else if (cmd === 'write') write(args[0], args[1], args[2], args[3], args[4], args[5]);
else if (cmd === 'fuzz') fuzz(args[0], Number(args[1]), args[2]);
else if (cmd === 'device') device(Number(args[0]), args[1], args[2]);
else if (cmd === 'script') script(args[0], args[1], args.slice(2));
else if (cmd === 'bbmd') bbmd(args[0]);
else { process.stderr.write('usage: see the head of peer.js\n'); process.exit(2); }
