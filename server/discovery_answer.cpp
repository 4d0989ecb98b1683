/*
 * Answers the UDP "Find Server" hellos by which clients look for servers on the network. Open
 * binds the hello port, Qt's readyRead signal then leads to DataAvailable, which reads the waiting
 * datagrams, and Answer parses each accepted one and sends the reply. Settings, registrations and
 * logging come through the host's callbacks. The socket works only while its thread runs a Qt
 * event loop.
 */
#include "server/discovery_answer.h"

#include <QHostAddress>
#include <QUdpSocket>

#include <cstdio>
#include <exception>

#include "engine/foundation/exceptions.h"
#include "engine/foundation/os_errors.h"
#include "engine/foundation/os_system.h"
#include "platform/base/discovery_datagram.h"

namespace norvex {

std::string GetThisComputerName() {
  // Cleared first, so that an error read after an empty name does not stem from an earlier call.
  OSSetLastError(0);
  const std::string name = OSGetComputerName();
  if (name.empty()) {
    const int32_t error = OSLastError();
    char text[512];
    std::snprintf(text, sizeof(text), "Win32 error %d: %s", error, OSErrorMessage(error).c_str());
    throw Exception(text);
  }
  return name;
}

TDiscoveryListener::TDiscoveryListener(THost host) : FHost(std::move(host)) {}

TDiscoveryListener::~TDiscoveryListener() { Close(); }

// Reopening closes the former socket first. FSocket is set only once binding has succeeded, so
// after a false return the listener is closed.
bool TDiscoveryListener::Open() {
  Close();
  auto socket = std::make_unique<QUdpSocket>();
  // ShareAddress sets SO_REUSEADDR: several servers on one computer all hear a broadcast hello.
  const bool loopback = FHost.BindLoopback && FHost.BindLoopback();
  if (!socket->bind(loopback ? QHostAddress(QHostAddress::LocalHost) : QHostAddress(QHostAddress::AnyIPv4),
                    DiscoveryPorts().HelloPort,
                    QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint))
    return false;
  // The connection captures this but belongs to the socket, so it ends when Close destroys the
  // socket.
  QObject::connect(socket.get(), &QUdpSocket::readyRead, [this] { DataAvailable(); });
  FSocket = std::move(socket);
  return true;
}

void TDiscoveryListener::Close() {
  if (FSocket == nullptr) return;
  FSocket->close();
  FSocket.reset();
}

void TDiscoveryListener::DataAvailable() {
  // No exception may leave a slot of the main loop: each datagram's failure is logged and the next one read.
  while (FSocket != nullptr && FSocket->hasPendingDatagrams()) {
    std::string address = "NA";
    try {
      // One byte more than a datagram is read into, for the zero that ends the text.
      char buffer[kDiscoveryReceiveBytes + 1] = {};
      QHostAddress sender;
      // Reads at most kDiscoveryReceiveBytes; a longer datagram is cut and its rest discarded.
      const qint64 got = FSocket->readDatagram(buffer, kDiscoveryReceiveBytes, &sender);
      if (got < 0) {
        FHost.Log("UPD message is not a \"Find Server\" hello", address);
        continue;
      }
      bool isIPv4 = false;
      const quint32 ipv4 = sender.toIPv4Address(&isIPv4);
      address = isIPv4 ? QHostAddress(ipv4).toString().toStdString() : sender.toString().toStdString();
      // A server that listens on a loopback address is not to be found from elsewhere.
      if (FHost.LoopbackSendersOnly && FHost.LoopbackSendersOnly() && (!isIPv4 || (ipv4 >> 24) != 127)) continue;
      Answer(std::string(buffer, static_cast<size_t>(got)), address, [&](const std::string& reply) {
        // The reply leaves from a socket of its own and goes to the fixed reply port, not to the
        // port the hello came from.
        QUdpSocket replySocket;
        const qint64 sent = replySocket.writeDatagram(reply.data(), static_cast<qint64>(reply.size()),
                                                      QHostAddress(ipv4), DiscoveryPorts().ReplyPort);
        return sent == static_cast<qint64>(reply.size());
      });
    } catch (const std::exception& e) {
      // The address is still "NA" if the failure came before the sender was known.
      FHost.Log(e.what(), address);
    }
  }
}

// Sending is passed in as a function, so this step needs no socket. An exception from a host
// callback ends this answer and is logged by DataAvailable.
void TDiscoveryListener::Answer(const std::string& received, const std::string& address,
                                const std::function<bool(const std::string& reply)>& send) {
  FHost.Log("Received UPD Message", address);
  std::string code;
  bool hasCode = false;
  if (!ParseDiscoveryHello(received, code, hasCode)) {
    FHost.Log("UPD message is not a \"Find Server\" hello", address);
    return;
  }
  FHost.Log("Received \"Find Server\" Message", address);
  const std::string computerName = FHost.ComputerName();
  // The registry is asked only when the hello carried a code; without one the reply is built as
  // not registered.
  const bool registered = hasCode && FHost.IsApplicationRegistered(code);
  const std::string reply =
      DiscoveryReply(registered, computerName, FHost.MainPort(), FHost.AdminPort(), FHost.Version());
  const std::string wanted = code.empty() ? "All servers" : code;
  FHost.Log("Client wants: " + wanted, address);
  FHost.Log("Sent reply: " + reply, address);
  if (!send(reply)) FHost.Log("Could not reply to client: " + wanted, address);
}

}  // namespace norvex
