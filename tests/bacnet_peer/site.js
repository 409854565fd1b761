#!/usr/bin/env node
// A simulated BACnet site: one process answering as many remote devices, each
// on an address of its own (all of them on eth0 of one sandbox LAN host, UDP
// port 47808), so that hundreds of devices need one namespace and one process;
// with --per-address K, K devices share each address on ports 47808 to
// 47808 + K - 1, so that a thousand devices need no more than 250 addresses.
//
//   node site.js [options]            runs the site until ended
//   node site.js [options] --entries  prints the gateway's "bacnetDevices" list
//                                     for the same options and exits
//
// Options (defaults in brackets):
//   --count N          devices [2]
//   --first-instance I device instance of the first device; then I+1, ... [100001]
//   --first-address A  address of the first device; then A+1, ... in its /24
//                      (the addresses must be on eth0 already) [198.51.100.10]
//   --per-address K    devices on each address, one UDP port each from 47808 [1]
//   --broadcast A      the LAN's broadcast address [198.51.100.255]
//   --change-ms MS     period of every value's change [10000]
//   --burst            all devices change at the same moment (a worst case);
//                      by default their changes are spread evenly over the period
//   --mix LIST         objects of each device, type:count by short name
//                      [ai:8,av:4,bi:2,bv:2,msi:2,msv:2]
//   --cov-every N      in --entries, every Nth device (the 2nd, 4th, ...) is
//                      "isCovEnabled" [2]; 0: none
//   --trace            one line per request and notification too
//   --hold-ms MS       while held (SIGUSR2 holds, the next SIGUSR2 releases),
//                      every datagram the devices send leaves MS later, as
//                      behind a slow router; those held when it is released
//                      still leave at their time, the later ones at once [15000]
//
// Every device has a Device object (Object_Name, Vendor_Identifier,
// Protocol_Services_Supported: ReadProperty, ReadPropertyMultiple and
// SubscribeCOV) and the objects of --mix, named P0, P1, ... in that order,
// instances 1, 2, ... per type, with Present_Value, Status_Flags, Object_Name
// and, for analog objects, Units. The serial number of device D is "SITE-D".
// It answers Who-Is (a global one, heard on a wildcard socket, from each
// matching device's own socket), ReadProperty, ReadPropertyMultiple and
// SubscribeCOV (an unconfirmed notification at once and at every change,
// until the lifetime runs out or the subscription is cancelled).
//
// Values follow a fixed sequence, so that a checker can recompute them: at the
// k-th change (k = 0 at the start) object j of the i-th device (both from 0)
// holds
//   analog       (i + 1) * 1000 + j * 20 + 0.5 * (k mod 40)
//   binary       (j + k) mod 2
//   multi-state  1 + (j + k) mod 3
// Output, one JSON object a line: {"event":"listening",...} once all sockets
// are bound; {"event":"change","ms":..,"device":D,"k":k,"values":{"P0":..}} at
// each device's change (the time the values were taken); {"event":"read",
// "ms":..,"device":D,"k":k,"names":[..]} for each ReadPropertyMultiple
// answered, with the change its values were of and the objects it read; {"event":"subscribe",
// ...} for each SubscribeCOV; every 10 s {"event":"stats",...}: requests,
// notifications and errors since the start, the subscriptions held now and
// the objects that more than one subscription watches ("watchedTwice");
// {"event":"hold",...} when held or released (with the datagrams held) and
// {"event":"held-sent",...} when the last held datagram has left.
'use strict';
const Bacnet = require('@bacnet-js/client').default;
const { ApplicationTag: T, ConfirmedServiceChoice: S, ErrorClass, ErrorCode, PropertyIdentifier: P } =
  require('@bacnet-js/client');

const PORT = 47808;
const VENDOR = 260;
const TYPES = {  // short name: object type number and kind
  ai: [0, 'analog'], ao: [1, 'analog'], av: [2, 'analog'],
  bi: [3, 'binary'], bo: [4, 'binary'], bv: [5, 'binary'],
  msi: [13, 'multistate'], mso: [14, 'multistate'], msv: [19, 'multistate'],
};
const TYPE_NAMES = { 0: 'analog-input', 1: 'analog-output', 2: 'analog-value', 3: 'binary-input',
  4: 'binary-output', 5: 'binary-value', 13: 'multi-state-input', 14: 'multi-state-output',
  19: 'multi-state-value' };

function parseOptions(argv) {
  const o = { count: 2, firstInstance: 100001, firstAddress: '198.51.100.10', broadcast: '198.51.100.255',
              changeMs: 10000, burst: false, mix: 'ai:8,av:4,bi:2,bv:2,msi:2,msv:2', covEvery: 2,
              trace: false, entries: false, holdMs: 15000, perAddress: 1 };
  const flags = { '--burst': 'burst', '--trace': 'trace', '--entries': 'entries' };
  const values = { '--count': 'count', '--first-instance': 'firstInstance', '--first-address': 'firstAddress',
                   '--broadcast': 'broadcast', '--change-ms': 'changeMs', '--mix': 'mix', '--cov-every': 'covEvery',
                   '--hold-ms': 'holdMs', '--per-address': 'perAddress' };
  for (let i = 0; i < argv.length; ++i) {
    if (flags[argv[i]]) { o[flags[argv[i]]] = true; continue; }
    const key = values[argv[i]];
    if (!key || i + 1 >= argv.length) fail(`unknown option or missing value: ${argv[i]}`);
    const v = argv[++i];
    o[key] = typeof o[key] === 'number' ? Number(v) : v;
    if (typeof o[key] === 'number' && !Number.isInteger(o[key])) fail(`${argv[i - 1]} needs a whole number`);
  }
  if (o.count < 1 || o.changeMs < 100) fail('--count must be at least 1 and --change-ms at least 100');
  if (o.perAddress < 1) fail('--per-address must be at least 1');
  return o;
}

function fail(message) {
  process.stderr.write(`site.js: ${message} (see the head of site.js)\n`);
  process.exit(2);
}

// The objects of every device, from --mix: [{type, instance, kind, name}].
function objectList(mix) {
  const list = [];
  for (const part of mix.split(',')) {
    const [short, countText] = part.split(':');
    if (!TYPES[short] || !(Number(countText) >= 0)) fail(`bad --mix part ${part}`);
    const [type, kind] = TYPES[short];
    const already = list.filter((x) => x.type === type).length;
    for (let n = 1; n <= Number(countText); ++n) list.push({ type, kind, instance: already + n });
  }
  list.forEach((x, j) => { x.name = `P${j}`; });
  return list;
}

// The i-th device's address and port: K devices an address, the first of them
// on the standard port, whose datagrams the wildcard socket also hears.
function endpointOf(first, i) {
  const parts = first.split('.').map(Number);
  parts[3] += Math.floor(i / options.perAddress);
  if (parts[3] > 254) fail(`${options.count} devices from ${first} do not fit in its /24`);
  return { address: parts.join('.'), port: PORT + (i % options.perAddress) };
}

function valueAt(kind, i, j, k) {
  if (kind === 'analog') return (i + 1) * 1000 + j * 20 + 0.5 * (k % 40);
  if (kind === 'binary') return (j + k) % 2;
  return 1 + ((j + k) % 3);
}

const options = parseOptions(process.argv.slice(2));
const objects = objectList(options.mix);
const print = (o) => process.stdout.write(JSON.stringify(o) + '\n');

if (options.entries) {
  const entries = [];
  for (let i = 0; i < options.count; ++i) {
    const instance = options.firstInstance + i;
    entries.push({
      deviceinstance: String(instance),
      isCovEnabled: options.covEvery > 0 && (i + 1) % options.covEvery === 0,
      serialnumber: `SITE-${instance}`,
      objproprefs: objects.map((x) => ({
        property: x.kind === 'analog' ? [85, 111, 117] : [85, 111],
        'object-instance': x.instance, name: x.name, 'object-type': TYPE_NAMES[x.type], priority: 8, cov: '0.1',
      })),
    });
  }
  print(entries);
  process.exit(0);
}

const stats = { whoIs: 0, iAm: 0, readProperty: 0, readPropertyMultiple: 0, subscribeCov: 0, cancelCov: 0,
                notify: 0, lapsed: 0, unknown: 0, errors: 0, held: 0 };

// ---- a slow router --------------------------------------------------------------

const hold = { on: false, pending: 0 };
// Every send of a device's socket passes here; a held datagram is copied, as
// the caller's buffer is not ours to keep.
function holdable(transport) {
  const send = transport.send.bind(transport);
  transport.send = (buffer, offset, receiver) => {
    if (!hold.on) return send(buffer, offset, receiver);
    const copy = Buffer.from(buffer.subarray(0, offset));
    ++stats.held;
    ++hold.pending;
    setTimeout(() => {
      send(copy, offset, receiver);
      if (--hold.pending === 0 && !hold.on) print({ event: 'held-sent', ms: Date.now(), held: stats.held });
    }, options.holdMs);
  };
}

process.on('SIGUSR2', () => {
  hold.on = !hold.on;
  print({ event: 'hold', ms: Date.now(), on: hold.on, holdMs: options.holdMs, held: stats.held, pending: hold.pending });
  if (!hold.on && hold.pending === 0) print({ event: 'held-sent', ms: Date.now(), held: stats.held });
});

// ---- values --------------------------------------------------------------------

const applicationValue = (kind, v) => (kind === 'analog' ? { type: T.REAL, value: v }
  : kind === 'binary' ? { type: T.ENUMERATED, value: v } : { type: T.UNSIGNED_INTEGER, value: v });
const text = (s) => [{ type: T.CHARACTER_STRING, value: s }];
// In alarm, fault, overridden, out of service: all clear.
const NORMAL_FLAGS = [{ type: T.BIT_STRING, value: { bitsUsed: 4, value: [0] } }];
const SERVICES = [{ type: T.BIT_STRING,
  value: { ...Bacnet.createBitstring([S.READ_PROPERTY, S.READ_PROPERTY_MULTIPLE, S.SUBSCRIBE_COV]), bitsUsed: 40 } }];

class Device {
  constructor(i) {
    this.i = i;
    this.instance = options.firstInstance + i;
    ({ address: this.address, port: this.port } = endpointOf(options.firstAddress, i));
    this.k = 0;
    this.subscriptions = new Map();  // by subscriber address, process id and object
    this.client = new Bacnet({ port: this.port, interface: this.address, broadcastAddress: options.broadcast,
                               apduTimeout: 3000 });
    holdable(this.client._transport);
    this.client.on('error', (e) => { ++stats.errors; print({ event: 'error', device: this.instance, message: String(e && e.message) }); });
    this.client.on('whoIs', (m) => this.answerWhoIs(m.payload));
    this.client.on('readProperty', (m) => this.readProperty(m));
    this.client.on('readPropertyMultiple', (m) => this.readPropertyMultiple(m));
    this.client.on('subscribeCov', (m) => this.subscribeCov(m));
  }

  find(id) {
    return id.type === 8 ? null : objects.findIndex((x) => x.type === id.type && x.instance === id.instance);
  }

  presentValue(j) { return [applicationValue(objects[j].kind, valueAt(objects[j].kind, this.i, j, this.k))]; }

  // The value of one property, or null for an unknown object or property.
  valueOf(id, property) {
    if (id.type === 8) {
      if (id.instance !== this.instance && id.instance !== 4194303) return null;
      if (property === P.PROTOCOL_SERVICES_SUPPORTED) return SERVICES;
      if (property === P.OBJECT_NAME) return text(`Site device ${this.instance}`);
      if (property === P.VENDOR_IDENTIFIER) return [{ type: T.UNSIGNED_INTEGER, value: VENDOR }];
      if (property === P.OBJECT_IDENTIFIER) return [{ type: T.OBJECTIDENTIFIER, value: { type: 8, instance: this.instance } }];
      return null;
    }
    const j = this.find(id);
    if (j < 0) return null;
    switch (property) {
      case P.PRESENT_VALUE: return this.presentValue(j);
      case P.STATUS_FLAGS: return NORMAL_FLAGS;
      case P.OBJECT_NAME: return text(objects[j].name);
      case P.UNITS: return objects[j].kind === 'analog' ? [{ type: T.ENUMERATED, value: 62 }] : null;
      default: return null;
    }
  }

  answerWhoIs(limits) {
    const { lowLimit, highLimit } = limits || {};
    if (lowLimit !== undefined && (this.instance < lowLimit || this.instance > highLimit)) return;
    ++stats.iAm;
    this.client.iAmResponse({ address: options.broadcast }, this.instance, 3, VENDOR);
  }

  readProperty(m) {
    ++stats.readProperty;
    const { objectId, property } = m.payload;
    if (options.trace) print({ event: 'readProperty', device: this.instance, object: [objectId.type, objectId.instance], property: property.id });
    const value = this.valueOf(objectId, property.id);
    if (value === null) {
      ++stats.unknown;
      this.client.errorResponse(m.header.sender, S.READ_PROPERTY, m.invokeId, ErrorClass.PROPERTY, ErrorCode.UNKNOWN_PROPERTY);
      return;
    }
    this.client.readPropertyResponse(m.header.sender, m.invokeId, objectId, property, value);
  }

  readPropertyMultiple(m) {
    ++stats.readPropertyMultiple;
    const values = m.payload.properties.map(({ objectId, properties }) => ({
      objectId,
      values: properties.map((property) => {
        const value = this.valueOf(objectId, property.id);
        if (value === null) ++stats.unknown;
        return { property, value: value !== null ? value
          : [{ value: { type: 'BacnetError', errorClass: ErrorClass.PROPERTY, errorCode: ErrorCode.UNKNOWN_PROPERTY } }] };
      }),
    }));
    // Which of its values a poll read: a value no poll read was lost to
    // sampling, not by the gateway.
    const names = m.payload.properties.map(({ objectId }) => this.find(objectId)).filter((j) => j >= 0)
      .map((j) => objects[j].name);
    print({ event: 'read', ms: Date.now(), device: this.instance, k: this.k, names });
    if (options.trace) print({ event: 'readPropertyMultiple', device: this.instance, objects: values.length });
    this.client.readPropertyMultipleResponse(m.header.sender, m.invokeId, values);
  }

  subscribeCov(m) {
    const p = m.payload;
    const object = p.monitoredObjectId;
    const j = this.find(object);
    print({ event: 'subscribe', ms: Date.now(), device: this.instance, from: m.header.sender.address,
            pid: p.subscriberProcessId, object: [object.type, object.instance], lifetime: p.lifetime,
            cancel: !!p.cancellationRequest });
    if (j < 0) {
      ++stats.unknown;
      this.client.errorResponse(m.header.sender, S.SUBSCRIBE_COV, m.invokeId, ErrorClass.OBJECT, ErrorCode.UNKNOWN_OBJECT);
      return;
    }
    const key = `${m.header.sender.address}/${p.subscriberProcessId}/${j}`;
    this.client.simpleAckResponse(m.header.sender, S.SUBSCRIBE_COV, m.invokeId);
    if (p.cancellationRequest) { ++stats.cancelCov; this.subscriptions.delete(key); return; }
    ++stats.subscribeCov;
    // Lifetime 0 is an indefinite subscription.
    const until = p.lifetime ? Date.now() + p.lifetime * 1000 : Infinity;
    const s = { receiver: m.header.sender, pid: p.subscriberProcessId, j, until };
    this.subscriptions.set(key, s);
    setImmediate(() => this.notify(s, Date.now()));
  }

  notify(s, now) {
    const remaining = s.until === Infinity ? 0 : Math.max(1, Math.round((s.until - now) / 1000));
    const x = objects[s.j];
    ++stats.notify;
    this.client.unconfirmedCOVNotification(s.receiver, s.pid, this.instance, { type: x.type, instance: x.instance },
      remaining, [{ property: { id: P.PRESENT_VALUE }, value: this.presentValue(s.j) },
                  { property: { id: P.STATUS_FLAGS }, value: NORMAL_FLAGS }]);
    if (options.trace) print({ event: 'notify', device: this.instance, pid: s.pid, name: x.name });
  }

  change(now) {
    ++this.k;
    const values = {};
    objects.forEach((x, j) => { values[x.name] = valueAt(x.kind, this.i, j, this.k); });
    print({ event: 'change', ms: now, device: this.instance, k: this.k, values });
    for (const [key, s] of this.subscriptions) {
      if (s.until < now) { ++stats.lapsed; this.subscriptions.delete(key); continue; }
      this.notify(s, now);
    }
  }
}

// ---- the site ------------------------------------------------------------------

const devices = Array.from({ length: options.count }, (_, i) => new Device(i));
const byInstance = new Map(devices.map((d) => [d.instance, d]));

// A socket bound to one unicast address hears no broadcast: one wildcard
// socket hears every global Who-Is for all of them (unicast datagrams still go
// to the device's own, more specific socket).
const listener = new Bacnet({ port: PORT, interface: '0.0.0.0', broadcastAddress: options.broadcast });
listener.on('error', (e) => { ++stats.errors; print({ event: 'error', message: String(e && e.message) }); });
listener.on('whoIs', (m) => {
  ++stats.whoIs;
  const { lowLimit, highLimit } = m.payload || {};
  if (lowLimit !== undefined && lowLimit === highLimit) {
    const d = byInstance.get(lowLimit);
    if (d) d.answerWhoIs(m.payload);
    return;
  }
  for (const d of devices) d.answerWhoIs(m.payload);
});

// Each device's k-th change is due at start + phase + k * period, so that
// timer drift never accumulates.
function schedule(d, start) {
  const phase = options.burst ? 0 : Math.floor((d.i * options.changeMs) / options.count);
  const next = () => {
    const due = start + phase + (d.k + 1) * options.changeMs;
    setTimeout(() => { d.change(Date.now()); next(); }, Math.max(0, due - Date.now()));
  };
  next();
}

let bound = 0;
for (const c of [listener, ...devices.map((d) => d.client)]) {
  c.on('listening', () => {
    if (++bound < devices.length + 1) return;
    const start = Date.now();
    print({ event: 'listening', ms: start, count: devices.length, firstInstance: options.firstInstance,
            firstAddress: options.firstAddress, perAddress: options.perAddress, changeMs: options.changeMs,
            burst: options.burst,
            objects: objects.map((x) => [x.type, x.instance, x.name, x.kind]) });
    for (const d of devices) {
      const values = {};
      objects.forEach((x, j) => { values[x.name] = valueAt(x.kind, d.i, j, 0); });
      print({ event: 'change', ms: start, device: d.instance, k: 0, values });
      schedule(d, start);
    }
    setInterval(printStats, 10000);
  });
}

// Subscriptions held now, and objects that more than one of them watches
// (a renewal under a new process id leaves the old one running).
function printStats() {
  let subscriptions = 0;
  let watchedTwice = 0;
  for (const d of devices) {
    subscriptions += d.subscriptions.size;
    const perObject = new Map();
    for (const s of d.subscriptions.values()) perObject.set(s.j, (perObject.get(s.j) || 0) + 1);
    for (const n of perObject.values()) watchedTwice += n > 1;
  }
  print({ event: 'stats', ms: Date.now(), ...stats, subscriptions, watchedTwice });
}

process.on('SIGTERM', () => { printStats(); process.exit(0); });
