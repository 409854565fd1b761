#include "bacnet/stack/bip.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "bacnet/stack/bip_drops.h"
#include "bacnet/stack/bip_send_failures.h"
#include "bacnet/stack/bvlc.h"
#include "bacnet/stack/byte_order.h"
#include "bacnet/stack/clocks.h"
#include "bacnet/stack/fdr.h"
#include "bacnet/stack/log_line.h"
#include "bacnet/stack/mac.h"
#include "bacnet/stack/network_layer.h"
#include "bacnet/stack/npool.h"

namespace {

// A small datagram costs the kernel about 1 KiB of buffer (its bookkeeping
// included); twice that leaves room for larger answers.
constexpr int burstBytes = bipBurstDatagrams * 2048;

// When the port that failed to open is tried again.
frWorldDeadline reopenAt = frWorldNotRunning;

// Asks for the burst size, forcefully where the process may; logs when the
// kernel grants less.
void sizeReceiveBuffer(int sock) {
  int want = burstBytes;
  if (setsockopt(sock, SOL_SOCKET, SO_RCVBUFFORCE, &want, sizeof want) != 0)
    setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &want, sizeof want);
  int got = 0;
  socklen_t len = sizeof got;
  getsockopt(sock, SOL_SOCKET, SO_RCVBUF, &got, &len);
  // Linux reports twice the size asked for: half is its bookkeeping.
  if (got / 2 < want)
    frLogf(frLogEmergency, "BACnet/IP receive buffer is %d octets, less than the %d wanted for a burst of %u datagrams",
           got / 2, want, (unsigned)bipBurstDatagrams);
}

int openSocket(word port) {
  int sock = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (sock < 0) {
    frLogf(frLogEmergency, "BACnet/IP: error opening UDP socket: %s", strerror(errno));
    return -1;
  }
  int on = 1;
  int flags = fcntl(sock, F_GETFL, 0);
  const char* failed = nullptr;
  if (flags < 0 || fcntl(sock, F_SETFL, flags | O_NONBLOCK) != 0)
    failed = "non-blocking";
  else if (setsockopt(sock, IPPROTO_IP, IP_PKTINFO, &on, sizeof on) != 0)
    failed = "packet information";
  else if (setsockopt(sock, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0)
    failed = "broadcast";
  if (failed) {
    frLogf(frLogEmergency, "BACnet/IP: error setting the UDP socket %s: %s", failed, strerror(errno));
    close(sock);
    return -1;
  }
  sizeReceiveBuffer(sock);
  // Datagrams lost to a full buffer are only counted, never worth giving up
  // the port for.
  if (setsockopt(sock, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on) != 0)
    frLogf(frLogWarning, "BACnet/IP: datagrams the kernel drops will not be counted: %s", strerror(errno));
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  local.sin_port = htons(port);
  if (bind(sock, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    frLogf(frLogEmergency,
           "BACnet/IP: error binding UDP port %u: %s; running without BACnet, trying again every minute",
           (unsigned)port, strerror(errno));
    close(sock);
    return -1;
  }
  return sock;
}

bool openPort(void) {
  BACnetIPport = di.bipudp;
  bipsock = openSocket(BACnetIPport);
  if (bipsock < 0) {
    reopenAt = frWorldAfterMs((uint64_t)bipReopenSeconds * 1000);
    return false;
  }
  bipinitialized = true;
  reopenAt = frWorldNotRunning;
  bipDropsReset();
  bipSendFailuresReset();
  frLogf(frLogNotice, "BACnet/IP open on UDP port %u", (unsigned)BACnetIPport);
  if (fdrBBMDConfigured(&di)) fdrInit(&di);
  return true;
}

void send(const octet* frame, word len, dword ip, word port) {
  if (bipTransmitHook) {
    bipTransmitHook(frame, len, ip, port);
    return;
  }
  if (bipsock < 0) return;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = ip;
  to.sin_port = htons(port);
  if (sendto(bipsock, frame, len, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0) bipSendFailed(errno, ip, port);
}

bool isEcho(dword fromip, word fromport) { return fromip == OurIP && fromport == BACnetIPport; }

// The kernel's running count of datagrams it dropped at this socket, which
// it attaches to a datagram read after a drop (SO_RXQ_OVFL).
void noteDrops(msghdr* msg) {
  for (cmsghdr* c = CMSG_FIRSTHDR(msg); c; c = CMSG_NXTHDR(msg, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SO_RXQ_OVFL) continue;
    uint32_t count;
    memcpy(&count, CMSG_DATA(c), sizeof count);
    bipDropsSeen(count);
  }
}

// The next datagram from the socket (or the receive hook): its length, or
// -1 when none waits. Datagrams that are not IPv4 are skipped.
long readDatagram(octet* buf, dword size, dword* fromip, word* fromport) {
  if (bipReceiveHook) return bipReceiveHook(buf, size, fromip, fromport);
  for (;;) {
    if (bipsock < 0) return -1;
    sockaddr_in from{};
    iovec iov{buf, size};
    // Room for the packet information the socket asks for too.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(uint32_t)) + CMSG_SPACE(sizeof(in_pktinfo))];
    msghdr msg{};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof from;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n = recvmsg(bipsock, &msg, MSG_TRUNC);
    if (n < 0) return -1;
    noteDrops(&msg);
    if (from.sin_family != AF_INET) continue;
    *fromip = from.sin_addr.s_addr;
    *fromport = ntohs(from.sin_port);
    return (long)n;
  }
}

void deliver(const octet* npdu, dword len, const octet* source) {
  octet sa[6];
  memcpy(sa, source, sizeof sa);
  macReceiveIndicate(0, 0, sizeof sa, sa, nullptr, (int)len, const_cast<octet*>(npdu));
}

}  // namespace

extern "C" {

dword OurIP = 0;
dword OurBcastAddr = 0xFFFFFFFFu;
dword OurMask = htonl(0xFFFFFF00u);
word BACnetIPport = 47808;
int bipsock = -1;
bool bipinitialized = false;
bipTransmitHookFn bipTransmitHook = nullptr;
bipReceiveHookFn bipReceiveHook = nullptr;

bool bipInit(frDevInfo*) { return openPort(); }

void bipDeinit(void) {
  // While the socket is still open: a registered foreign device deletes its
  // entry at the BBMD.
  fdrDeinit();
  if (bipsock >= 0) close(bipsock);
  bipsock = -1;
  bipinitialized = false;
  reopenAt = frWorldNotRunning;
}

void bipTransmit(octet* da, word dlen, octet* tbuf) {
  if (dlen > bipMaxNPDU) return;
  octet frame[bvlcHeader + bipMaxNPDU];
  frame[0] = bvlcType;
  frame[1] = da ? bvlcOriginalUnicast : bvlcOriginalBroadcast;
  frStoreBE16(frame + 2, (word)(dlen + bvlcHeader));
  memcpy(frame + bvlcHeader, tbuf, dlen);
  const word len = (word)(dlen + bvlcHeader);
  if (da) {
    dword ip;
    memcpy(&ip, da, 4);
    send(frame, len, ip, frLoadBE16(da + 4));
    return;
  }
  if (fdrTransmit(len, frame)) return;
  send(frame, len, OurBcastAddr, BACnetIPport);
}

void bipTransmitBVLC(octet* da, word dlen, octet* tbuf) {
  dword ip;
  memcpy(&ip, da, 4);
  send(tbuf, dlen, ip, frLoadBE16(da + 4));
}

void bipHandleDatagram(const octet* buf, dword n, dword fromip, word fromport) {
  if (isEcho(fromip, fromport)) return;
  if (n < bvlcHeader || buf[0] != bvlcType) return;
  if (frLoadBE16(buf + 2) != n) return;
  octet sender[6];
  memcpy(sender, &fromip, 4);
  frStoreBE16(sender + 4, fromport);
  // Foreign-device handling answers the BBMD-only functions and takes the
  // BVLC-Results; what it answers is still delivered below when it carries
  // an NPDU (Distribute-Broadcast-To-Network).
  fdrHandleBVLC(buf, (word)n, sender);
  switch (buf[1]) {
    case bvlcForwardedNPDU:
      if (n < bvlcForwardedHeader) return;
      deliver(buf + bvlcForwardedHeader, n - bvlcForwardedHeader, buf + bvlcHeader);
      return;
    case bvlcDistributeBroadcast:
    case bvlcOriginalUnicast:
    case bvlcOriginalBroadcast:
      deliver(buf + bvlcHeader, n - bvlcHeader, sender);
      return;
    default:
      return;
  }
}

void biprx(void) {
  static octet rbuf[bipReceiveBuffer];
  // Echoes are read without counting; the cap on reads keeps a flood of
  // them from holding the pass for ever.
  unsigned handed = 0;
  for (unsigned reads = 0; handed < bipPassBudget && reads < 4 * bipPassBudget; ++reads) {
    if (npcount[npoolClasses - 1] == 0) return;
    dword fromip = 0;
    word fromport = 0;
    const long n = readDatagram(rbuf, sizeof rbuf, &fromip, &fromport);
    if (n < 0) return;
    if (isEcho(fromip, fromport)) continue;
    ++handed;
    // A datagram longer than the buffer reports its full length and is dropped.
    if ((size_t)n > sizeof rbuf) continue;
    bipHandleDatagram(rbuf, (dword)n, fromip, fromport);
  }
}

void bipTimers(void) {
  if (bipsock < 0 && frWorldReached(reopenAt)) openPort();
  fdrWork();
}

void bipSecond(frStepDeadline tick) {
  bipDropsSecond(tick);
  bipSendFailuresSecond(tick);
}

void bipGetAddr(octet* maddr, bool bc) {
  dword ip = bc ? OurBcastAddr : OurIP;
  memcpy(maddr, &ip, 4);
  frStoreBE16(maddr + 4, BACnetIPport);
}
}
