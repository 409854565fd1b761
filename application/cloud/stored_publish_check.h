#pragma once

// A store that an earlier build left may hold a publish on a topic a broker
// refuses (publish_topic.h): the broker closes the connection for it, and the
// MQTT library restores it when the client is created and sends it again at
// every reconnect, so nothing queued behind it is ever delivered. The library
// gives no way to see or drop a restored message (its read hook is set on a
// client that has already restored, and it can only change a message's
// octets), so such messages are removed from the client's store folder before
// the client is created.
//
// The library's file store, as it writes it: a folder per client,
// <directory>/<client id>-<host>-<port> (the server URI's ':' as '-', no
// scheme, no path), one file per message:
//   c-<n>.msg  a publish not yet sent: int32 command type (3, publish, in the
//              host's order), int32 id, the topic ending in a NUL, int32
//              payload length, payload, int32 QoS, int32 retained
//   s-<id>.msg a publish sent and not yet acknowledged: the PUBLISH packet,
//              fixed header octet, remaining length (1 to 4 octets of 7
//              bits), topic length (16 bits, most significant first), topic,
//              message id, payload
// Every other file, and every file this reading does not recognise, is left
// alone; so is the order of the others (the library restores by the numbers
// in the names and takes the gaps). So is an entry named like a message that
// is not a regular file (a FIFO, a link, a folder: none the library makes),
// with a warning: reading a FIFO would hold the start until something wrote
// to it, and a link would have the check drop what lies elsewhere.

#include <cstddef>
#include <string>

// The folder the library keeps a client's messages in.
std::string clientStoreFolder(const std::string& persistenceDirectory, const std::string& serverUri,
                              const std::string& clientId);

// Removes from the client's store folder every stored publish whose topic a
// broker refuses, logging at level 0 for each such topic one line with the
// count removed and the reason, and at warning level one line for each entry
// named like a message that is not a regular file. Reads only the head of
// each message file.
// Returns the number of messages removed; a folder that does not exist or
// cannot be read removes nothing.
std::size_t dropUnpublishableStoredMessages(const std::string& persistenceDirectory, const std::string& serverUri,
                                            const std::string& clientId);
