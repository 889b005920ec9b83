/*
 * Serves the bridge's HTTP connections over TLS, using DDKeychain's identity and creating one when
 * none exists. Refused requests are judged by the bridge's refusal rules and each refusal is
 * reported through the connection's services. A request's body is gathered from
 * prepareForBodyWithSize and processBodyData. httpResponseForMethod then takes that body, passes
 * it with the method and URI to the bridge dispatcher, and runs the actions the dispatcher
 * returns.
 */
#include "bridge_server/ViewControllers/MyHTTPConnection.h"

#include "bridge_server/DDKeychain.h"

MyHTTPConnection::MyHTTPConnection() : services_(zuvo::bridge::systemBridgeServices()) {}

MyHTTPConnection::MyHTTPConnection(zuvo::bridge::BridgeServices services) : services_(std::move(services)) {}

bool MyHTTPConnection::isSecureServer() { return true; }

QList<zuvo::keychain::Identity> MyHTTPConnection::sslIdentityAndCertificates() {
  QList<zuvo::keychain::Identity> identity = DDKeychain::SSLIdentityAndCertificates();
  if (!identity.isEmpty()) return identity;
  // If creating the identity fails, the second search's result is returned as it is, which may be
  // empty.
  DDKeychain::createNewIdentity();
  return DDKeychain::SSLIdentityAndCertificates();
}

int MyHTTPConnection::refusalForRequest(const zuvo::http::RequestHead& head) {
  return zuvo::bridge::requestRefusal(head, zuvo::bridge::deploymentAllowedOrigins());
}

void MyHTTPConnection::requestRefused(int status, const zuvo::http::RequestHead& head) {
  zuvo::bridge::reportRefusal(services_, zuvo::bridge::refusalLine(status, head));
}

// Starts every body from empty, so chunks of an earlier request are never appended to.
void MyHTTPConnection::prepareForBodyWithSize(std::uint64_t) { postData_ = QByteArray(); }

void MyHTTPConnection::processBodyData(std::string_view data) {
  postData_.append(data.data(), qsizetype(data.size()));
}

std::unique_ptr<zuvo::http::HTTPResponse> MyHTTPConnection::httpResponseForMethod(std::string_view method,
                                                                                  std::string_view uri) {
  // The body belongs to this request only: a later GET on the connection must not see it.
  const QByteArray body = std::exchange(postData_, QByteArray());
  zuvo::bridge::BridgeReply reply = zuvo::bridge::dispatchBridgeRequest(method, uri, body);
  // The actions run before the status check, so a reply that is not 200 still has its actions
  // performed.
  zuvo::bridge::performBridgeActions(reply.actions, services_);
  // Only a 200 reply becomes a response; for any other status the reply's body is dropped and null
  // is returned.
  if (reply.status != 200) return nullptr;
  auto response = std::make_unique<zuvo::http::HTTPResponse>();
  response->status = 200;
  response->body = std::move(reply.body);
  return response;
}
