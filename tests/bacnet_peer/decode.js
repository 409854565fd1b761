#!/usr/bin/env node
// Decodes BACnet service data with @bacnet-js/client, offline: no socket is
// opened, so it runs anywhere.
//
//   node decode.js rp <hex>...      ReadProperty-ACK service data (from the object identifier on)
//   node decode.js event <hex>...   event notification parameters (from the process identifier on)
//
// Prints one JSON line per argument: what the library decoded, or
// {"undecoded": true} when it gave up.
'use strict';
const ReadProperty = require('@bacnet-js/client/dist/lib/services/ReadProperty').default;
const EventNotifyData = require('@bacnet-js/client/dist/lib/services/EventNotifyData').default;

const decoders = {
  rp: (b) => ReadProperty.decodeAcknowledge(b, 0, b.length),
  event: (b) => EventNotifyData.decode(b, 0),
};

const [kind, ...hexes] = process.argv.slice(2);
const decode = decoders[kind];
if (!decode) {
  process.stderr.write('usage: see the head of decode.js\n');
  process.exit(2);
}
for (const h of hexes) {
  let out;
  try {
    out = decode(Buffer.from(h, 'hex'));
  } catch (e) {
    out = undefined;
  }
  process.stdout.write(JSON.stringify(out === undefined ? { undecoded: true } : out) + '\n');
}
