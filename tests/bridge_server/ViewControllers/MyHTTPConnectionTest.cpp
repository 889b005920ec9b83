// One connection of the bridge's server: its methods, and a request body that serves one request.
#include "bridge_server/ViewControllers/MyHTTPConnection.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

using namespace zuvo::bridge;

// A body given through prepareForBodyWithSize, processBodyData and finishBody serves one request
// only. The first POST launches ScanDoc with token t, while the GET and the second POST, now
// without a body, launch nothing.
TEST(MyHTTPConnection, TheBodyBelongsToOneRequest) {
  QStringList launches;
  BridgeServices services;
  services.launch = [&](const QString&, const QStringList& args, QString*) {
    launches << args.join(',');
    return true;
  };
  // Reading "get" as unsupported shows that method names are matched case-sensitively.
  MyHTTPConnection connection(services);
  EXPECT_TRUE(connection.isSecureServer());
  for (const char* m : {"GET", "POST", "HEAD"}) EXPECT_TRUE(connection.supportsMethod(m, "/"));
  for (const char* m : {"OPTIONS", "PUT", "get", "DELETE"}) EXPECT_FALSE(connection.supportsMethod(m, "/"));
  EXPECT_TRUE(connection.expectsRequestBodyFromMethod("POST", "/"));
  EXPECT_FALSE(connection.expectsRequestBodyFromMethod("GET", "/"));

  connection.prepareForBodyWithSize(20);
  connection.processBodyData(R"({"Token":)");
  connection.processBodyData(R"("t"})");
  connection.finishBody();
  // Only CheckScan gets a response object; the other requests answer with nullptr.
  EXPECT_EQ(connection.httpResponseForMethod("POST", "/?application=ScanDoc"), nullptr);
  EXPECT_EQ(connection.httpResponseForMethod("GET", "/?application=ScanDoc"), nullptr);
  EXPECT_EQ(connection.httpResponseForMethod("POST", "/?application=ScanDoc"), nullptr);
  EXPECT_EQ(launches, QStringList{"ScanDoc,t"});

  // The presence answer is a 200 with the CheckScan JSON and no extra headers.
  const auto presence = connection.httpResponseForMethod("GET", "/?application=CheckScan");
  ASSERT_NE(presence, nullptr);
  EXPECT_EQ(presence->status, 200);
  EXPECT_EQ(QJsonDocument::fromJson(presence->body).object()["response_type"], "CheckScan");
  EXPECT_TRUE(presence->headers.empty());
}
