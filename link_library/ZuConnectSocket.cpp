#include "ZuConnectSocket.h"

#include "LinkTable.h"
#include "WinEvent.h"
#include "ZuIdentityWait.h"

#include <cstring>
#include <netinet/tcp.h>

namespace {

// Routes the decoder's events of one pass to the callbacks of its link.
class LinkDecodeEvents : public CZuDecodeEvents {
 public:
  explicit LinkDecodeEvents(CZuConnectSocket& link) : m_link(link) {}

  void OnDecodeError(int error) override {
    CZuInCallback guard(m_link);
    FireError(m_link.m_nId, error);
  }
  void OnChannelData(int channel, const BYTE* data, int length) override {
    CZuInCallback guard(m_link);
    FireData(m_link.m_nId, channel, data, length);
  }
  void OnConfigBlock(const BYTE* block, int length) override {
    CZuInCallback guard(m_link);
    FireConfigData(m_link.m_nId, block, length);
  }
  void OnSwitchChanged(int line, int value) override {
    CZuInCallback guard(m_link);
    FireSwitchChanged(m_link.m_nId, line, value);
  }
  void OnIdentify() override {
    ++m_nIdentified;
    {
      std::lock_guard lock(g_linkTableLock);
      EndIdentityWaitLocked(m_link);
    }
    CloseDuplicateLinks(m_link);
    {
      CZuInCallback guard(m_link);
      FireConnected(m_link.m_nId);
    }
    StartKeepAliveTimer();
  }
  // A link closed from inside its own callback stops decoding: its application has let go of it.
  bool IsPassAborted() override { return m_link.m_bRemoved.load(); }
  // Without an event loop no later pass would come: the pass then takes everything.
  bool IsPassFull() override {
    if (m_nIdentified < CZuConnectSocket::kIdentifiesPerPass || !CanDecodeLater()) return false;
    m_bFull = true;
    return true;
  }
  bool WasFull() const { return m_bFull; }

 private:
  CZuConnectSocket& m_link;
  int m_nIdentified = 0;
  bool m_bFull = false;
};

}  // namespace

CZuConnectSocket::CZuConnectSocket() = default;

CZuConnectSocket::~CZuConnectSocket() {
  {
    std::lock_guard lock(m_sendLock);
    m_sendQueue.clear();
  }
  if (m_hSinkEvent) CloseHandle(m_hSinkEvent);
  m_sinkData.reset();
  m_recvQueue.Clear();
}

void CZuConnectSocket::QueueSend(const BYTE* data, int count) {
  std::lock_guard lock(m_sendLock);
  AppendLocked(data, count);
}

void CZuConnectSocket::QueueLineSettings(const BYTE* frame, int count) {
  std::lock_guard lock(m_sendLock);
  // Nothing of the waiting frame has gone yet: the queue still holds all of its bytes.
  if (count > 0 && m_nLineSettingsAtTail == count && m_nQueuedBytes.load() >= count) {
    OverwriteSendQueueTail(m_sendQueue, frame, count);
    return;
  }
  AppendLocked(frame, count);
  m_nLineSettingsAtTail = count;
}

void CZuConnectSocket::AppendLocked(const BYTE* data, int count) {
  m_nLineSettingsAtTail = 0;
  try {
    AppendToSendQueue(m_sendQueue, data, count, &m_spareChunks);
  } catch (...) {
    // Part of it may have been queued: count what the queue holds now.
    long long queued = 0;
    for (const auto& chunk : m_sendQueue) queued += chunk->m_nLength;
    m_nQueuedBytes.store(queued);
    throw;
  }
  if (data && count > 0) m_nQueuedBytes.fetch_add(count);
}

void CZuConnectSocket::ResumeReceive(int by) {
  if ((m_nPausedBy.fetch_and(~by) & by) == 0 || m_nPausedBy.load() != 0) return;
  // A new selection re-arms FD_READ; it keeps FD_WRITE (a send waiting for room keeps its
  // wake-up) and FD_CONNECT while the connection is under way.
  SelectForSend();
}

CZuConnectSocket::SendStop CZuConnectSocket::SendQueuedLocked(int* error) {
  int handed = 0;
  while (!m_sendQueue.empty() && handed < kSendPassLimit) {
    // Every queued chunk the socket will take goes in one gather send.
    iovec pieces[kGatherChunks];
    int count = 0;
    int offered = 0;
    for (const auto& chunk : m_sendQueue) {
      if (count == kGatherChunks) break;
      pieces[count++] = iovec{chunk->m_data, static_cast<size_t>(chunk->m_nLength)};
      offered += chunk->m_nLength;
    }
    const int sent = SendGather(pieces, count);
    if (sent == SOCKET_ERROR) {
      *error = WSAGetLastError();
      return *error == WSAEWOULDBLOCK ? SendStop::Full : SendStop::Failed;
    }
    handed += sent;
    m_nQueuedBytes.fetch_sub(sent);
    for (int left = sent; left > 0;) {
      CZuSendChunk& chunk = *m_sendQueue.front();
      if (left < chunk.m_nLength) {
        chunk.RemoveLeft(left);
        break;
      }
      left -= chunk.m_nLength;
      m_spareChunks.Give(std::move(m_sendQueue.front()));
      m_sendQueue.pop_front();
    }
    // The socket took less than offered: it is full, and says so on the next try.
    if (sent < offered) return SendStop::Full;
  }
  return m_sendQueue.empty() ? SendStop::Empty : SendStop::PassLimit;
}

void CZuConnectSocket::OnSend(int error) {
  std::unique_lock lock(m_sendLock);
  int code = 0;
  SendStop stop;
  try {
    stop = SendQueuedLocked(&code);
  } catch (...) {
    stop = SendStop::Failed;
    code = 0;
  }
  if (stop == SendStop::Failed) {
    // Sending stops here until another send function queues data.
    lock.unlock();
    CZuInCallback guard(*this);
    FireError(m_nId, code);
    return;
  }
  const bool more = !m_sendQueue.empty();
  lock.unlock();
  if (more) SelectForSend();
}

bool CZuConnectSocket::SendNow() {
  if (m_bConnecting.load()) return false;
  std::unique_lock lock(m_sendLock);
  int code = 0;
  try {
    // A failure is left to the write-ready event, which reports it on the window thread.
    return SendQueuedLocked(&code) == SendStop::Empty;
  } catch (...) {
    return false;
  }
}

BOOL CZuConnectSocket::SelectForSend() {
  return AsyncSelect(FD_READ | FD_WRITE | FD_CLOSE | (m_bConnecting ? FD_CONNECT : 0));
}

int CZuConnectSocket::SendGather(const iovec* pieces, int count) {
  if (m_nGatherLimitForTest > 0) {
    // Takes at most so many bytes per send, cutting through a chunk as a full socket does.
    iovec cut[kGatherChunks];
    int n = 0;
    size_t room = static_cast<size_t>(m_nGatherLimitForTest);
    for (int i = 0; i < count && room > 0; ++i) {
      cut[n] = pieces[i];
      if (cut[n].iov_len > room) cut[n].iov_len = room;
      room -= cut[n].iov_len;
      ++n;
    }
    return WsaSendGather(m_hSocket, cut, n);
  }
  return WsaSendGather(m_hSocket, pieces, count);
}

void CZuConnectSocket::OnReceive(int error) {
  // Left unread, the data hold the peer back through TCP; FD_READ stays disarmed until resumed.
  if (IsReceivePaused()) return;
  std::lock_guard lock(m_recvLock);
  // One pass takes what has arrived, up to a bound, so that one busy link cannot hold the window
  // thread from the others; it reads in as few calls as the socket allows. A later read that
  // fails or finds the end ends the pass quietly: the selection reports it next.
  constexpr int kPassBytes = kReceiveSize * kReceivesPerPass;
  int received = Receive(m_recvQueue.Reserve(kPassBytes), kPassBytes);
  if (received <= 0) {
    // An error or the end of the stream ends here: there is nothing to decode or deliver.
    CZuInCallback guard(*this);
    FireError(m_nId, WSAGetLastError());
    return;
  }
  m_recvQueue.Commit(static_cast<std::size_t>(received));
  for (int total = received, asked = kPassBytes; received == asked && total < kPassBytes;) {
    asked = kPassBytes - total;
    received = Receive(m_recvQueue.Reserve(static_cast<std::size_t>(asked)), asked);
    if (received <= 0) break;
    m_recvQueue.Commit(static_cast<std::size_t>(received));
    total += received;
  }
  if (g_bRawMode) {
    // The pass hands over a block of its own: a callback that pumps events may run a nested pass
    // of this link, which reads into the queue again.
    CZuReceiveQueue pass;
    std::swap(pass, m_recvQueue);
    {
      CZuInCallback guard(*this);
      FireData(m_nId, 1, pass.Data(), static_cast<int>(pass.Size()));
    }
    // The storage serves the next pass, unless a nested pass has left its own.
    pass.Clear();
    if (m_recvQueue.Empty()) std::swap(pass, m_recvQueue);
    return;
  }
  DecodeReceived();
}

void CZuConnectSocket::DecodeReceived() {
  if (!DecodeOnePass()) return;
  PauseReceive(kPausedByBacklog);
  AwaitDecoding(m_nId);
}

bool CZuConnectSocket::DecodeOnePass() {
  ++m_nDecodePasses;
  LinkDecodeEvents events(*this);
  try {
    ::DecodeReceived(m_recvQueue, *this, events);
  } catch (...) {
    // Out of memory while gathering: the pass is lost like one that ends on a protocol error.
    m_recvQueue.Clear();
  }
  --m_nDecodePasses;
  return events.WasFull() && !m_recvQueue.Empty() && !m_bRemoved.load();
}

void CZuConnectSocket::DecodeBacklog() {
  if ((m_nPausedBy.load() & kPausedByBacklog) == 0) return;
  bool more;
  {
    std::lock_guard lock(m_recvLock);
    more = DecodeOnePass();
  }
  if (more) {
    AwaitDecoding(m_nId);
    return;
  }
  if (m_bRemoved.load()) return;
  if (m_bCloseAfterBacklog) {
    CloseConnect(m_nId);  // may free this link
    return;
  }
  ResumeReceive(kPausedByBacklog);
}

void CZuConnectSocket::OnConnect(int error) {
  m_bConnecting = false;
  if (error != 0) {
    // A connection that never came up goes at once, with its closed callback, so that a
    // redial every 30 s leaks no socket and leaves no dead entry in the table.
    CloseConnect(m_nId);  // frees this link
    return;
  }
  StartConnected(true);
}

void CZuConnectSocket::StartConnected(bool outgoing) {
  AsyncSelect(FD_READ | FD_CLOSE);
  if (outgoing) {
    // Loopback connections can complete at once: closing resets them like those that completed
    // through FD_CONNECT.
    const linger reset{1, 0};
    SetSockOpt(SO_LINGER, &reset, sizeof reset, SOL_SOCKET);
  }
  if (g_bRawMode) {
    {
      CZuInCallback guard(*this);
      FireConnected(m_nId);
    }
    m_bIdentified = 1;
  }
}

void CZuConnectSocket::OnClose(int error) {
  // What a full pass left was sent before the close: the close waits for it.
  if ((m_nPausedBy.load() & kPausedByBacklog) != 0) {
    m_bCloseAfterBacklog = true;
    return;
  }
  CloseConnect(m_nId);  // may free this link
}
