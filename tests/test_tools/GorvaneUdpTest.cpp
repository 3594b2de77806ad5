// The link test tool in connect type UDP: listen and connect objects of Sarovel on loopback
// ports, the UDP view's buffer, counters and log lines, and leaving UDP again.
#include <arpa/inet.h>
#include <fcntl.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSplitter>

#include "GorvaneFixture.h"
#include "HexEdit.h"
#include "Sarovel.h"
#include "UdpView.h"
#include "VeltoView.h"
#include "WindowTimers.h"

namespace {

// A UDP socket of the test on 127.0.0.1.
class UdpPeer {
 public:
  UdpPeer() {
    m_fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &n);
    m_port = ntohs(a.sin_port);
    fcntl(m_fd, F_SETFL, O_NONBLOCK);
  }
  ~UdpPeer() { close(m_fd); }
  uint16_t Port() const { return m_port; }
  void SendTo(uint16_t port, const QByteArray& bytes) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sendto(m_fd, bytes.constData(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  QByteArray Receive() {
    char buffer[65536];
    const ssize_t n = recv(m_fd, buffer, sizeof buffer, 0);
    return n > 0 ? QByteArray(buffer, n) : QByteArray();
  }

 private:
  int m_fd = -1;
  uint16_t m_port = 0;
};

// The local address a UDP socket of this machine is bound to on the port, as /proc/net/udp shows
// it ("0100007F" for 127.0.0.1, "00000000" for every address); "" when none is.
QString BoundUdpAddress(uint16_t port) {
  QFile table(QStringLiteral("/proc/net/udp"));
  if (!table.open(QIODevice::ReadOnly)) return QString();
  const QString wanted = QStringLiteral(":%1").arg(port, 4, 16, QLatin1Char('0')).toUpper();
  for (const QByteArray& line : table.readAll().split('\n')) {
    const QStringList fields = QString::fromLatin1(line).simplified().split(QLatin1Char(' '));
    if (fields.size() > 1 && fields[1].endsWith(wanted)) return fields[1].section(QLatin1Char(':'), 0, 0);
  }
  return QString();
}

}  // namespace

class GorvaneUdpFixture : public GorvaneFixture {
 protected:
  CUdpView* EnterUdp() {
    MakeFrame();
    m_frame->OnCommand(32802);
    EXPECT_EQ(m_frame->m_nConnectType, 1);
    EXPECT_TRUE(m_frame->m_bUdpMode);
    EXPECT_EQ(m_frame->m_nDataView, 3);
    EXPECT_TRUE(m_frame->m_pListView->isHidden());
    EXPECT_TRUE(m_frame->GetCommandState(32802).checked);
    return m_frame->m_pUdpView;
  }
};

// Listening on a loopback port: a 5000-byte datagram counts 5000 and leaves its last 4096 bytes.
TEST_F(GorvaneUdpFixture, ListenReceivesAndKeepsLastBytes) {
  CUdpView* view = EnterUdp();
  ASSERT_NE(view, nullptr);
  EXPECT_FALSE(view->m_btnHandleSend->isEnabled());
  const uint16_t port = FreePort(SOCK_DGRAM);
  {
    velto::ui::ScopedModalScript script(nullptr, AnswerAddress(0, QString::number(port)));
    m_frame->OnCommand(32772);
  }
  ASSERT_NE(m_frame->m_pUdpComm, nullptr);
  EXPECT_EQ(m_frame->m_strUdpListen, QStringLiteral("L:%1").arg(port));
  EXPECT_TRUE(m_frame->m_bUdpListening);
  EXPECT_TRUE(view->Timers().IsActive(100));
  ASSERT_TRUE(Pump([&] { return Logged("UDP: Open Successfully  "); }));
  EXPECT_TRUE(Logged("Start Listening Successfully"));
  EXPECT_FALSE(m_frame->GetCommandState(32772).enabled);
  EXPECT_TRUE(m_frame->GetCommandState(32773).enabled);
  EXPECT_FALSE(m_frame->GetCommandState(32775).enabled);  // a listen object is not closed that way

  UdpPeer peer;
  QByteArray data(5000, '\0');
  for (int i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  peer.SendTo(port, data);
  ASSERT_TRUE(Pump([&] { return view->m_nRxCount == 5000; }));
  EXPECT_EQ(view->m_staticRx->text(), "5000");
  EXPECT_TRUE(Logged("UDP: Received 5000 Bytes  "));
  ASSERT_TRUE(Pump([&] { return view->m_editReceive->GetDataLength() == 4096; }));
  EXPECT_EQ(view->m_editReceive->GetData(), data.right(4096));
  Screenshot(m_frame, "gorvane-udp");

  // With 4000 bytes held, 100 more start the buffer again with those 100.
  view->OnClearData();
  QByteArray part(4000, 'a');
  view->StoreReceived(reinterpret_cast<const BYTE*>(part.constData()), part.size());
  QByteArray more(100, 'b');
  view->StoreReceived(reinterpret_cast<const BYTE*>(more.constData()), more.size());
  EXPECT_EQ(view->m_nRecvLen, 100);
  EXPECT_EQ(view->m_recvBuf[0], 'b');

  m_frame->OnCommand(32773);
  EXPECT_EQ(m_frame->m_pUdpComm, nullptr);
  EXPECT_TRUE(m_frame->m_strUdpListen.isEmpty());
  EXPECT_FALSE(m_frame->m_bUdpListening);
  ASSERT_TRUE(Pump([&] { return !view->Timers().IsActive(100); }));
}

// Request Connection without listening sends from any port; "hello" reaches the peer and is
// counted; Close Connection resets the view.
TEST_F(GorvaneUdpFixture, ConnectSendsHello) {
  CUdpView* view = EnterUdp();
  UdpPeer peer;
  {
    velto::ui::ScopedModalScript script(nullptr, AnswerAddress(0x7F000001, QString::number(peer.Port())));
    m_frame->OnCommand(32774);
  }
  ASSERT_NE(m_frame->m_pUdpComm, nullptr);
  EXPECT_EQ(m_frame->m_strUdpConnect, QStringLiteral("C:0,127.0.0.1,%1").arg(peer.Port()));
  EXPECT_TRUE(Logged("Request Connection 127.0.0.1 Successfully"));
  ASSERT_TRUE(Pump([&] { return view->m_btnHandleSend->isEnabled(); }));
  view->m_btnHandleSend->click();
  QByteArray got;
  ASSERT_TRUE(Pump([&] { return !(got = peer.Receive()).isEmpty(); }));
  EXPECT_EQ(got, "hello");
  ASSERT_TRUE(Pump([&] { return view->m_nTxCount == 5; }));
  EXPECT_EQ(view->m_staticTx->text(), "5");
  EXPECT_TRUE(Logged("UDP: Send 5 Bytes  "));
  EXPECT_TRUE(m_frame->GetCommandState(32775).enabled);

  // An error notification is a log line only.
  view->OnCommError(CZuComm::READ, 5, nullptr);
  view->OnCommError(42, 7, nullptr);
  ASSERT_TRUE(Pump([&] { return Logged("UDP: Read Error,Number:5  ") && Logged("UDP:  Error,Number:7  "); }));

  m_frame->OnCommand(32775);
  EXPECT_EQ(m_frame->m_pUdpComm, nullptr);
  EXPECT_FALSE(m_frame->m_bUdpConnected);
  EXPECT_FALSE(view->m_btnHandleSend->isEnabled());
  EXPECT_EQ(view->m_editInterval->text(), "1000");
}

// Listening on 127.0.0.1, then connecting (twice): each connect object binds the listen address
// and port; what arrives afterwards shows in Receive Data; a late close of the replaced object
// neither forgets the new one nor stops its display; leaving UDP brings the list back.
TEST_F(GorvaneUdpFixture, ConnectAfterListenAndLeave) {
  CUdpView* view = EnterUdp();
  const uint16_t port = FreePort(SOCK_DGRAM);
  {
    velto::ui::ScopedModalScript script(nullptr, AnswerAddress(0x7F000001, QString::number(port)));
    m_frame->OnCommand(32772);
  }
  EXPECT_EQ(m_frame->m_strUdpListen, QStringLiteral("L:%1,127.0.0.1").arg(port));
  EXPECT_EQ(BoundUdpAddress(port), "0100007F");  // 127.0.0.1 only, not every address
  CZuComm* listenObject = m_frame->m_pUdpComm;
  ASSERT_NE(listenObject, nullptr);
  UdpPeer peer;
  for (int round = 0; round < 2; ++round) {
    velto::ui::ScopedModalScript script(nullptr, AnswerAddress(0x7F000001, QString::number(peer.Port())));
    m_frame->OnCommand(32774);
    EXPECT_EQ(m_frame->m_strUdpConnect, QStringLiteral("C:%1,127.0.0.1,%2,127.0.0.1").arg(port).arg(peer.Port()))
        << round;
  }
  EXPECT_TRUE(m_frame->m_strUdpListen.isEmpty());
  EXPECT_EQ(BoundUdpAddress(port), "0100007F");
  CZuComm* connectObject = m_frame->m_pUdpComm;
  ASSERT_NE(connectObject, nullptr);
  // The old object's close notification arrives after the new object took its place.
  view->OnCommClose(listenObject);
  PumpFor(50);
  EXPECT_EQ(m_frame->m_pUdpComm, connectObject);
  // The connect object sends from the listen port.
  ASSERT_TRUE(Pump([&] { return view->m_btnHandleSend->isEnabled(); }));
  view->m_btnHandleSend->click();
  ASSERT_TRUE(Pump([&] { return !peer.Receive().isEmpty(); }));
  peer.SendTo(port, "back");
  ASSERT_TRUE(Pump([&] { return view->m_nRxCount == 4; }));
  ASSERT_TRUE(Pump([&] { return view->m_editReceive->GetData() == "back"; }));
  Screenshot(m_frame, "gorvane-udp-listen");

  // Leaving UDP with the object open: it is closed, the view goes, the list comes back.
  view->m_btnAutoSend->click();
  EXPECT_TRUE(view->Timers().IsActive(1000));
  m_frame->OnCommand(32799);
  EXPECT_EQ(m_frame->m_pUdpComm, nullptr);
  EXPECT_EQ(m_frame->m_nConnectType, 2);
  EXPECT_FALSE(m_frame->m_pListView->isHidden());
  EXPECT_EQ(m_frame->m_nDataView, 1);
  EXPECT_EQ(m_frame->m_pUdpView, nullptr);
  // Whatever the library still had to say about the old object reaches no view.
  PumpFor(200);
}
