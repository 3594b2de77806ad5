// One TCP link between the PC and one serial channel of a device server: its send queue, its
// receive queue and decoder state, and the built-in data sink. Handlers run on the library's
// window thread; QueueSend runs on any thread.
//
// Locks (order in ZuLockOrder.h): m_recvLock (window thread only; held across a receive, its
// decoding pass and the callbacks it fires), m_sendLock (m_sendQueue, m_spareChunks). The sink is
// emptied by ReceiveData on any thread: g_linkTableLock guards it.
// m_nQueuedBytes and m_nPausedBy are atomics, read and set from any thread without a lock.
#pragma once

#include "ZuAsyncSocket.h"
#include "ZuLockOrder.h"
#include "ZuProtocol.h"
#include "ZuSendChunk.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

class CZuConnectSocket : public CZuAsyncSocket, public CZuLinkState {
 public:
  static constexpr int kReceiveSize = ZU_RECEIVE_SIZE;
  // One receive pass reads at most this many times kReceiveSize bytes (in as few reads as the
  // socket allows).
  static constexpr int kReceivesPerPass = 32;
  // One write-ready event hands the socket at most this many chunks per gather send, and at
  // most kSendPassLimit bytes in all before the other links get their turn.
  static constexpr int kGatherChunks = 64;
  static constexpr int kSendPassLimit = 256 * 1024;

  CZuConnectSocket();
  ~CZuConnectSocket() override;

  void OnReceive(int error) override;
  void OnSend(int error) override;
  void OnConnect(int error) override;
  void OnClose(int error) override;

  // The connection is up (accepted, or connected at once or through FD_CONNECT): reads and closes
  // are watched, and in raw mode the link counts as identified at once, after its connected
  // callback. Closing an outgoing link resets its connection. Window thread; table lock not held.
  void StartConnected(bool outgoing);

  // Copies the bytes into the send queue; the caller then re-arms FD_WRITE. Any thread.
  // Throws std::bad_alloc; what was queued before stays queued.
  void QueueSend(const BYTE* data, int count);
  // Queues a line-settings frame as QueueSend does. Line settings are a state, not a stream: a
  // frame that still waits whole at the end of the queue is overwritten by the newer one instead
  // of being followed by it, so a device that is sent its settings at every identification and
  // reads nothing has one frame waiting, not one per identification. Any thread.
  void QueueLineSettings(const BYTE* frame, int count);
  // One gather send of the queued pieces; what WsaSendGather gives.
  int SendGather(const iovec* pieces, int count);
  // Hands the queue to the socket on the calling thread, as a write-ready event would; true when
  // everything went. Otherwise (a full socket, a failure, a connection under way) the caller
  // selects for sending and the write-ready event goes on. Any thread.
  bool SendNow();
  // One decoding pass over m_recvQueue; m_recvLock held. A pass that was full leaves the rest
  // for DecodeBacklog.
  void DecodeReceived();
  // A decoding pass hands the application at most this many identifications. A device that says
  // who it is thousands of times in one go (a connected callback each, which may cost the
  // application much) would otherwise hold the window thread from every other link: the rest of
  // what was read waits in m_recvQueue, nothing more is read meanwhile (kPausedByBacklog, so TCP
  // holds the device back), and later passes decode it, each after the events that came in
  // between (DecodeBacklogs, LinkTable.h).
  static constexpr int kIdentifiesPerPass = 8;
  // Window thread: the next pass over what a full pass left; once nothing is left, the link reads
  // again, or closes when its peer closed meanwhile (then it may be freed on return).
  void DecodeBacklog();
  // Selects the events that send what is queued. A connection still under way keeps FD_CONNECT:
  // a selection without it would swallow the outcome, and a failed connect would never close.
  BOOL SelectForSend();

  // While true the link must not be freed: one of its callbacks or decoding passes is running.
  bool IsBusy() const { return m_bInCallback > 0 || m_nDecodePasses > 0; }

  // Outgoing link: the peer it was asked to reach, compared while the connection is under way.
  void SetRequestedPeer(DWORD ip, int port) {
    m_requestedPeerIp = ip;
    m_requestedPeerPort = port;
    m_bConnecting = true;
  }

  // One pass over m_recvQueue; m_recvLock held. True when it was full and left bytes for a later
  // one.
  bool DecodeOnePass();
  // QueueSend's work; m_sendLock held.
  void AppendLocked(const BYTE* data, int count);

  // Only for tests: a socket that takes at most this many bytes per send (0: as it comes).
  int m_nGatherLimitForTest = 0;

  // The bytes waiting in m_sendQueue (changed under m_sendLock), so that a sender can see how
  // far the peer is behind without taking the lock.
  long long QueuedBytes() const { return m_nQueuedBytes.load(); }
  // Paused, the link leaves what arrives in the socket: the peer's TCP window fills and the peer
  // is held back. The application and a full built-in sink pause it each for itself; once neither
  // does, FD_READ is re-armed and reports what waited meanwhile.
  static constexpr int kPausedByApplication = 1;
  static constexpr int kPausedBySink = 2;
  static constexpr int kPausedByBacklog = 4;
  void PauseReceive(int by = kPausedByApplication) { m_nPausedBy.fetch_or(by); }
  void ResumeReceive(int by = kPausedByApplication);
  bool IsReceivePaused() const { return m_nPausedBy.load() != 0; }

  // The built-in sink takes the device's data up to this many bytes (or what a waiting
  // ReceiveData asks for, when more); beyond it the link's reads pause until there is room.
  static constexpr int kSinkBound = 1 << 20;
  // g_linkTableLock held.
  bool IsSinkFull() const { return m_nSinkLength >= std::max(kSinkBound, m_nSinkWanted); }

  // How one round of gather sends ended.
  enum class SendStop { Empty, Full, PassLimit, Failed };
  // Sends what the queue holds, up to kSendPassLimit; m_sendLock held. *error: the socket error
  // of Full and Failed.
  SendStop SendQueuedLocked(int* error);

  CZuSendQueue m_sendQueue;
  // Chunks already sent, taken again by the next sends; m_sendLock.
  CZuSendChunkPool m_spareChunks;
  // The last bytes queued are a line-settings frame of this length (0: they are something else).
  // m_sendLock.
  int m_nLineSettingsAtTail = 0;
  CZuOrderedLock<ZuLockRank::Send, std::mutex> m_sendLock;
  std::atomic<long long> m_nQueuedBytes{0};
  std::atomic<int> m_nPausedBy{0};
  // The built-in data sink: m_nSinkLength bytes held in a buffer of m_nSinkCapacity; a
  // ReceiveData under way waits for m_nSinkWanted of them. g_linkTableLock.
  std::unique_ptr<BYTE[]> m_sinkData;
  int m_nSinkCapacity = 0;
  int m_nSinkLength = 0;
  int m_nSinkWanted = 0;
  CZuOrderedLock<ZuLockRank::Receive, std::recursive_mutex> m_recvLock;
  // Signalled while the sink holds data; made with the sink's first data (a link whose
  // application has a data callback of its own costs no descriptor for it). g_linkTableLock.
  HANDLE m_hSinkEvent = nullptr;
  // What the receive passes read and the decoder has not taken yet; each pass reads straight into
  // its back. m_recvLock.
  CZuReceiveQueue m_recvQueue;
  // Depth of this link's callbacks on the stack (a callback may pump and nest another one).
  int m_bInCallback = 0;
  int m_nId = 0;

  // Window thread only.
  int m_nDecodePasses = 0;
  // The peer closed while a full pass's rest waited: the link closes once that is decoded.
  bool m_bCloseAfterBacklog = false;
  // Set under g_linkTableLock when the link leaves g_connectMap; a running pass then stops.
  std::atomic<bool> m_bRemoved{false};
  // Accepted and not identified yet: counted against the limit of such links. g_linkTableLock.
  bool m_bAwaitingIdentity = false;
  // Written on the window thread, read by senders on any thread under g_linkTableLock.
  std::atomic<bool> m_bConnecting{false};
  DWORD m_requestedPeerIp = 0;
  int m_requestedPeerPort = 0;
};

// Sets m_bInCallback around one callback of a link.
class CZuInCallback {
 public:
  explicit CZuInCallback(CZuConnectSocket& link) : m_link(link) { ++m_link.m_bInCallback; }
  ~CZuInCallback() { --m_link.m_bInCallback; }
  CZuInCallback(const CZuInCallback&) = delete;
  CZuInCallback& operator=(const CZuInCallback&) = delete;

 private:
  CZuConnectSocket& m_link;
};
