#!/usr/bin/env node
// A simulated remote BACnet device for the gateway's tests and demo, run in a
// sandbox host's network namespace on UDP port 47808 (one device per host).
//
//   node device.js <instance> <settings.json>
//
// settings.json:
//   { "vendor": 260, "rpm": true, "cov": false, "changeMs": 2000,
//     "objects": [ { "type": 0, "instance": 1, "name": "Room temperature",
//                    "value": 21.5, "step": 0.5, "units": 62, "flags": [1] } ] }
//
// It answers Who-Is, ReadProperty of every object's properties (and of its
// Device object's Protocol_Services_Supported and name), ReadPropertyMultiple
// when "rpm" is set (else the library refuses it as an unknown service; with
// "cutRpm" as well, every answer is a ComplexACK cut short after the first
// value, before its object's closing tag) and
// SubscribeCOV when "cov" is set, with an unconfirmed notification at once and
// at every change while the subscription's lifetime lasts. Every changeMs
// analog values move by "step", binary values toggle and multi-state values
// cycle 1..3. Each request is printed as one JSON line.
'use strict';
const fs = require('fs');
const Bacnet = require('@bacnet-js/client').default;
const { ApplicationTag: T, ConfirmedServiceChoice: S, ErrorClass, ErrorCode, PropertyIdentifier: P } =
  require('@bacnet-js/client');

const [instanceArg, settingsPath] = process.argv.slice(2);
const instance = Number(instanceArg);
const settings = JSON.parse(fs.readFileSync(settingsPath, 'utf8'));
const print = (o) => process.stdout.write(JSON.stringify({ ms: Date.now(), ...o }) + '\n');

const kindOf = (type) => ([0, 1, 2].includes(type) ? 'analog' : [3, 4, 5].includes(type) ? 'binary' : 'multistate');
const objects = settings.objects.map((o) => ({ ...o, kind: kindOf(o.type) }));
const find = (id) => objects.find((o) => o.type === id.type && o.instance === id.instance);

function presentValue(o) {
  if (o.kind === 'analog') return [{ type: T.REAL, value: o.value }];
  if (o.kind === 'binary') return [{ type: T.ENUMERATED, value: o.value ? 1 : 0 }];
  return [{ type: T.UNSIGNED_INTEGER, value: o.value }];
}
const statusFlags = (o) => [{ type: T.BIT_STRING, value: Bacnet.createBitstring(o.flags || []) }];
const text = (s) => [{ type: T.CHARACTER_STRING, value: s }];

// Priority 8 holds the present value, the other 15 are relinquished.
function priorityArray(o) {
  return Array.from({ length: 16 }, (_, i) => (i === 7 ? presentValue(o)[0] : { type: T.NULL }));
}

function servicesSupported() {
  const services = [S.READ_PROPERTY];
  if (settings.rpm) services.push(S.READ_PROPERTY_MULTIPLE);
  if (settings.cov) services.push(S.SUBSCRIBE_COV);
  // The bit string runs to the last confirmed service.
  return [{ type: T.BIT_STRING, value: { ...Bacnet.createBitstring(services), bitsUsed: 40 } }];
}

// The value of one property, or null for an unknown property.
function valueOf(id, property) {
  if (id.type === 8 && id.instance === instance) {
    if (property === P.PROTOCOL_SERVICES_SUPPORTED) return servicesSupported();
    if (property === P.OBJECT_NAME) return text(`Simulated device ${instance}`);
    return null;
  }
  const o = find(id);
  if (!o) return null;
  switch (property) {
    case P.PRESENT_VALUE: return presentValue(o);
    case P.STATUS_FLAGS: return statusFlags(o);
    case P.OBJECT_NAME: return text(o.name);
    case P.DESCRIPTION: return text(`${o.name} (simulated)`);
    case P.EVENT_STATE: return [{ type: T.ENUMERATED, value: 0 }];
    case P.RELIABILITY: return [{ type: T.ENUMERATED, value: 0 }];
    case P.OUT_OF_SERVICE: return [{ type: T.BOOLEAN, value: false }];
    case P.UNITS: return o.kind === 'analog' ? [{ type: T.ENUMERATED, value: o.units ?? 95 }] : null;
    case P.PRIORITY_ARRAY: return priorityArray(o);
    case P.ACTIVE_TEXT: return o.kind === 'binary' ? text('On') : null;
    case P.INACTIVE_TEXT: return o.kind === 'binary' ? text('Off') : null;
    default: return null;
  }
}

const client = new Bacnet({ port: 47808, broadcastAddress: '198.51.100.255', apduTimeout: 3000 });
client.on('error', (e) => print({ event: 'error', message: String(e && e.message) }));
client.on('listening', () => {
  print({ event: 'listening', instance });
  client.iAmResponse({ address: '198.51.100.255' }, instance, 3, settings.vendor ?? 260);
});

client.on('whoIs', (m) => {
  const { lowLimit, highLimit } = m.payload || {};
  if (lowLimit !== undefined && (instance < lowLimit || instance > highLimit)) return;
  client.iAmResponse({ address: '198.51.100.255' }, instance, 3, settings.vendor ?? 260);
});

client.on('readProperty', (m) => {
  const { objectId, property } = m.payload;
  print({ event: 'readProperty', object: [objectId.type, objectId.instance], property: property.id });
  const value = valueOf(objectId, property.id);
  if (value === null) {
    client.errorResponse(m.header.sender, S.READ_PROPERTY, m.invokeId, ErrorClass.PROPERTY, ErrorCode.UNKNOWN_PROPERTY);
    return;
  }
  client.readPropertyResponse(m.header.sender, m.invokeId, objectId, property, value);
});

if (settings.rpm) {
  client.on('readPropertyMultiple', (m) => {
    const reads = [];
    const values = m.payload.properties.map(({ objectId, properties }) => ({
      objectId,
      values: properties.map((property) => {
        reads.push([objectId.type, objectId.instance, property.id]);
        const value = valueOf(objectId, property.id);
        return {
          property,
          value: value !== null ? value
            : [{ value: { type: 'BacnetError', errorClass: ErrorClass.PROPERTY, errorCode: ErrorCode.UNKNOWN_PROPERTY } }],
        };
      }),
    }));
    print({ event: 'readPropertyMultiple', reads });
    if (settings.cutRpm) return sendCutShort(m.header.sender, m.invokeId, m.payload.properties[0].objectId);
    client.readPropertyMultipleResponse(m.header.sender, m.invokeId, values);
  });
}

// A ReadPropertyMultiple ComplexACK that ends after the first object's first
// value: the object's closing tag and the rest are missing.
function sendCutShort(receiver, invokeId, objectId) {
  const id = (objectId.type << 22 | objectId.instance) >>> 0;
  const apdu = [0x30, invokeId, 0x0e, 0x0c, id >>> 24, (id >>> 16) & 255, (id >>> 8) & 255, id & 255,
                0x1e, 0x29, 0x55, 0x4e, 0x44, 0x41, 0xac, 0x00, 0x00, 0x4f];
  const npdu = [0x01, 0x00, ...apdu];
  const datagram = Buffer.from([0x81, 0x0a, 0, npdu.length + 4, ...npdu]);
  client._transport.send(datagram, datagram.length, receiver.address);
}

// Subscriptions by subscriber address and process identifier.
const subscriptions = new Map();

function notify(s) {
  const o = find(s.object);
  const remaining = Math.max(0, Math.round((s.until - Date.now()) / 1000));
  client.unconfirmedCOVNotification(s.receiver, s.pid, instance, s.object, remaining, [
    { property: { id: P.PRESENT_VALUE }, value: presentValue(o) },
    { property: { id: P.STATUS_FLAGS }, value: statusFlags(o) },
  ]);
  print({ event: 'notify', pid: s.pid, object: [o.type, o.instance], value: o.value });
}

if (settings.cov) {
  client.on('subscribeCov', (m) => {
    const p = m.payload;
    print({ event: 'subscribeCov', pid: p.subscriberProcessId, object: [p.monitoredObjectId.type, p.monitoredObjectId.instance],
            lifetime: p.lifetime, cancel: p.cancellationRequest });
    if (!find(p.monitoredObjectId)) {
      client.errorResponse(m.header.sender, S.SUBSCRIBE_COV, m.invokeId, ErrorClass.OBJECT, ErrorCode.UNKNOWN_OBJECT);
      return;
    }
    const key = `${m.header.sender.address}/${p.subscriberProcessId}/${p.monitoredObjectId.type}:${p.monitoredObjectId.instance}`;
    client.simpleAckResponse(m.header.sender, S.SUBSCRIBE_COV, m.invokeId);
    if (p.cancellationRequest) { subscriptions.delete(key); return; }
    const s = { receiver: m.header.sender, pid: p.subscriberProcessId, object: p.monitoredObjectId,
                until: Date.now() + p.lifetime * 1000 };
    subscriptions.set(key, s);
    setTimeout(() => notify(s), 20);
  });
}

setInterval(() => {
  for (const o of objects) {
    if (o.kind === 'analog') o.value = Math.round((o.value + (o.step ?? 0.5)) * 100) / 100;
    else if (o.kind === 'binary') o.value = o.value ? 0 : 1;
    else o.value = (o.value % 3) + 1;
  }
  print({ event: 'change', values: objects.map((o) => [o.type, o.instance, o.value]) });
  const now = Date.now();
  for (const [key, s] of subscriptions) {
    if (s.until < now) { subscriptions.delete(key); print({ event: 'lapsed', pid: s.pid }); continue; }
    notify(s);
  }
}, settings.changeMs ?? 2000);
