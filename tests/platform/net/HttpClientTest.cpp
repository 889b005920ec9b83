#include "platform/net/HttpClient.h"
#include "platform/core/TestHooks.h"
#include "platform/fs/Paths.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QJsonObject>
#include <QFile>
#include <QHash>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <atomic>
#include <thread>

using namespace std::chrono_literals;
using zuvo::http::Error;
using zuvo::http::Result;
using zuvo::http::SessionManager;
using zuvo::test::waitUntil;

namespace {

// A loopback HTTP/1.1 server on the test's own event loop: answers by path, records requests.
class TinyServer : public QObject {
 public:
  struct Reply {
    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    bool silent = false;  // accept and never answer
  };
  struct Request {
    QByteArray method, target, body;
    QHash<QByteArray, QByteArray> headers;  // lower-case names
  };

  TinyServer() {
    server_.listen(QHostAddress::LocalHost, 0);
    connect(&server_, &QTcpServer::newConnection, this, [this] {
      while (QTcpSocket* s = server_.nextPendingConnection()) {
        connect(s, &QTcpSocket::readyRead, this, [this, s] { onData(s); });
        connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
      }
    });
  }
  QUrl url(const QString& path) const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(QString::number(server_.serverPort()), path));
  }
  void route(const QByteArray& path, Reply r) { routes_[path] = std::move(r); }
  QList<Request> requests;

 private:
  void onData(QTcpSocket* s) {
    QByteArray& buf = buffers_[s];
    buf += s->readAll();
    const int end = buf.indexOf("\r\n\r\n");
    if (end < 0) return;
    Request req;
    const QList<QByteArray> lines = buf.left(end).split('\n');
    const QList<QByteArray> first = lines[0].trimmed().split(' ');
    req.method = first.value(0);
    req.target = first.value(1);
    for (int i = 1; i < lines.size(); ++i) {
      const int c = lines[i].indexOf(':');
      if (c > 0) req.headers[lines[i].left(c).trimmed().toLower()] = lines[i].mid(c + 1).trimmed();
    }
    const int length = req.headers.value("content-length", "0").toInt();
    if (buf.size() < end + 4 + length) return;
    req.body = buf.mid(end + 4, length);
    buffers_.remove(s);
    requests.append(req);
    const Reply r = routes_.value(req.target.split('?').first(), Reply{404, {}, "missing"});
    if (r.silent) return;
    QByteArray out = "HTTP/1.1 " + QByteArray::number(r.status) + " X\r\n";
    for (const auto& [k, v] : r.headers) out += k + ": " + v + "\r\n";
    out += "Content-Length: " + QByteArray::number(r.body.size()) + "\r\nConnection: close\r\n\r\n";
    s->write(out + r.body);
    s->disconnectFromHost();
  }
  QTcpServer server_;
  QHash<QByteArray, Reply> routes_;
  QHash<QTcpSocket*, QByteArray> buffers_;
};

TinyServer::Reply json(QByteArray contentType, QByteArray body = R"({"a":1})", int status = 200) {
  return {status, {{"Content-Type", contentType}}, body};
}

// Runs one request through a manager and waits for its single callback.
Result run(const std::function<void(SessionManager&, zuvo::http::Completion)>& send,
           std::function<void(SessionManager&)> setup = {}) {
  auto m = SessionManager::manager();
  if (setup) setup(*m);
  std::optional<Result> result;
  int calls = 0;
  send(*m, [&](const Result& r) { result = r, ++calls; });
  m.reset();  // the request keeps what it needs
  EXPECT_TRUE(waitUntil([&] { return result.has_value(); }, 20s));
  zuvo::test::spin(50ms);
  EXPECT_EQ(calls, 1);
  return result.value_or(Result{});
}

Result getJson(const QUrl& url, QSet<QByteArray> acceptable = {"application/json"}) {
  return run([&](SessionManager& m, auto done) { m.GET(url, {}, done, done); },
             [&](SessionManager& m) {
               m.setResponseSerializer(zuvo::http::Serializer::Json);
               m.setAcceptableContentTypes(acceptable);
             });
}

}  // namespace

TEST(HttpClient, JsonSerializerJudgesStatusMediaTypeAndBody) {
  TinyServer server;
  struct Case {
    QByteArray path;
    TinyServer::Reply reply;
    Error::Code code;
    QString description;
  };
  const QList<Case> cases = {
      {"/utf8", json("application/json; charset=utf-8"), Error::Code::None, {}},
      {"/upper", json("Application/JSON"), Error::Code::None, {}},
      {"/html", json("text/html"), Error::Code::UnacceptableContentType,
       "Request failed: unacceptable content-type: text/html"},
      {"/prefix", json("application/jsonp"), Error::Code::UnacceptableContentType,
       "Request failed: unacceptable content-type: application/jsonp"},
      {"/none", {200, {}, R"({"a":1})"}, Error::Code::UnacceptableContentType,
       "Request failed: unacceptable content-type: "},
      {"/status", json("text/html", "<p>gone</p>", 404), Error::Code::BadStatus,
       "Request failed: not found (404)"},
      {"/s500", json("application/json", "{}", 500), Error::Code::BadStatus,
       "Request failed: internal server error (500)"},
      {"/broken", json("application/json", "{\"a\":"), Error::Code::BadJson,
       "The data couldn\u2019t be read because it isn\u2019t in the correct format."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.toStdString());
    server.route(c.path, c.reply);
    const Result r = getJson(server.url(c.path));
    EXPECT_EQ(r.error.code, c.code);
    EXPECT_EQ(r.error.description, c.description);
    if (c.code == Error::Code::None) {
      EXPECT_EQ(r.json.toObject().value("a").toInt(), 1);
    }
  }
  // The default set of the JSON serializer takes text/javascript too.
  server.route("/js", json("text/javascript"));
  EXPECT_TRUE(run([&](SessionManager& m, auto done) { m.GET(server.url("/js"), {}, done, done); },
                  [](SessionManager& m) { m.setResponseSerializer(zuvo::http::Serializer::Json); })
                  .ok());
}

TEST(HttpClient, FormPostEncodesEveryKeyAndValue) {
  TinyServer server;
  server.route("/token", json("application/json"));
  const QString secret = "a+b&c=d%e f\u00e9/?";
  const Result r = run([&](SessionManager& m, auto done) {
    m.POST(server.url("/token"), {{"grant_type", "client_credentials"}, {"client secret", secret}},
           done, done);
  });
  ASSERT_TRUE(r.ok()) << r.error.description.toStdString();
  ASSERT_EQ(server.requests.size(), 1);
  const auto& req = server.requests[0];
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.headers.value("content-type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(req.body,
            "grant_type=client_credentials&client%20secret=a%2Bb%26c%3Dd%25e%20f%C3%A9%2F%3F");
  // What a form parser makes of it: the secret, intact.
  const QByteArray value = req.body.split('&')[1].split('=')[1];
  EXPECT_EQ(QString::fromUtf8(QByteArray::fromPercentEncoding(value)), secret);
}

TEST(HttpClient, GetSendsHeadersAndQuery) {
  TinyServer server;
  server.route("/secrets/x", json("application/json"));
  const Result r = run(
      [&](SessionManager& m, auto done) {
        m.GET(server.url("/secrets/x?api-version=7.3"), {{"k", "1+1"}}, done, done);
      },
      [](SessionManager& m) { m.setValue("Bearer abc", "Authorization"); });
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(server.requests.size(), 1);
  EXPECT_EQ(server.requests[0].target, "/secrets/x?api-version=7.3&k=1%2B1");
  EXPECT_EQ(server.requests[0].headers.value("authorization"), "Bearer abc");
  EXPECT_EQ(r.body, R"({"a":1})");
}

TEST(HttpClient, PlainSerializerAcceptsOnly200To299) {
  TinyServer server;
  for (int status : {200, 201, 204, 299, 300, 400, 404, 503}) {
    SCOPED_TRACE(status);
    server.route("/s", {status, {{"Content-Type", "text/html"}}, "x"});
    const Result r = run([&](SessionManager& m, auto done) {
      m.dataTask("POST", server.url("/s"), "Status=upload&token=t&FileName=a b.docx", std::nullopt,
                 {}, done);
    });
    EXPECT_EQ(r.ok(), status >= 200 && status <= 299);
    EXPECT_EQ(r.response.statusCode, status);
  }
}

TEST(HttpClient, DataTaskSendsBodyAsBuiltWithProgress) {
  TinyServer server;
  server.route("/up", {200, {}, {}});
  const QByteArray body = QByteArray(200000, 'x') + "\r\n--b--\r\n";
  qint64 lastSent = 0, lastTotal = 0;
  const Result r = run([&](SessionManager& m, auto done) {
    m.dataTask("POST", server.url("/up"), body, QByteArray("multipart/form-data; boundary=b"),
               [&](qint64 sent, qint64 total) { lastSent = sent, lastTotal = total; }, done);
  });
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(server.requests[0].body, body);
  EXPECT_EQ(server.requests[0].headers.value("content-type"), "multipart/form-data; boundary=b");
  EXPECT_EQ(lastSent, body.size());
  EXPECT_EQ(lastTotal, body.size());

  // No type of our own: the body goes out unchanged with the form type.
  run([&](SessionManager& m, auto done) {
    m.dataTask("POST", server.url("/up"), "Status=close&token=a+b", std::nullopt, {}, done);
  });
  EXPECT_EQ(server.requests[1].body, "Status=close&token=a+b");
  EXPECT_EQ(server.requests[1].headers.value("content-type"), "application/x-www-form-urlencoded");
}

TEST(HttpClient, OnlyHttpAndHttpsAreSent) {
  const QString file = zuvo::test::makeTempDir() + "/secret.txt";
  zuvo::test::writeFile(file, "secret");
  for (const QString& url : {QUrl::fromLocalFile(file).toString(), QString("ftp://127.0.0.1/x"),
                             QString("qrc:/x"), QString("data:,hi"), QString("not a url")}) {
    SCOPED_TRACE(url.toStdString());
    const Result r =
        run([&](SessionManager& m, auto done) { m.GET(QUrl(url), {}, done, done); });
    EXPECT_EQ(r.error.code, Error::Code::UnsupportedUrl);
    EXPECT_EQ(r.error.description, "unsupported URL");
    EXPECT_TRUE(r.body.isEmpty());
    EXPECT_EQ(zuvo::http::syncGet(QUrl(url)).error.code, Error::Code::UnsupportedUrl);
  }
  // Nor through a redirect.
  TinyServer server;
  server.route("/r", {302, {{"Location", QUrl::fromLocalFile(file).toEncoded()}}, {}});
  const Result r =
      run([&](SessionManager& m, auto done) { m.GET(server.url("/r"), {}, done, done); });
  EXPECT_EQ(r.error.code, Error::Code::UnsupportedUrl);
  EXPECT_FALSE(r.body.contains("secret"));
}

// GET follows every redirect kind as the same GET; a request with a body follows none: the
// 3xx is its failure, and neither the target nor another server hears of it.
TEST(HttpClient, OnlyGetFollowsRedirectsAndABodyIsNeverSentOn) {
  TinyServer a, b;
  a.route("/target", {200, {}, "here"});
  b.route("/target", {200, {}, "there"});
  a.route("/loop", {302, {{"Location", "/loop"}}, {}});
  auto send = [](const QByteArray& method, const QUrl& url) {
    return run(
        [&](SessionManager& m, auto done) {
          m.dataTask(method, url, method == "GET" ? QByteArray() : "k=v", std::nullopt, {}, done);
        },
        [](SessionManager& m) { m.setValue("Bearer t", "Authorization"); });
  };
  for (const int status : {301, 302, 303, 307, 308}) {
    for (const bool elsewhere : {false, true}) {
      SCOPED_TRACE(testing::Message() << status << (elsewhere ? " to another origin" : ""));
      const QUrl target = (elsewhere ? b : a).url("/target");
      const QByteArray path = "/r" + QByteArray::number(status);
      a.route(path, {status, {{"Location", elsewhere ? target.toEncoded() : "/target"}}, "moved"});
      const qsizetype seenA = a.requests.size(), seenB = b.requests.size();

      Result r = send("GET", a.url(path));
      EXPECT_TRUE(r.ok()) << r.error.description.toStdString();
      EXPECT_EQ(r.body, elsewhere ? "there" : "here");
      EXPECT_EQ(r.response.url, target);
      const auto& followed = (elsewhere ? b : a).requests.last();
      EXPECT_EQ(followed.method, "GET");
      // Credentials stay with their origin.
      EXPECT_EQ(followed.headers.value("authorization"), elsewhere ? "" : "Bearer t");

      for (const QByteArray method : {"POST", "PUT"}) {
        SCOPED_TRACE(method.toStdString());
        const qsizetype before = a.requests.size() + b.requests.size();
        r = send(method, a.url(path));
        EXPECT_EQ(r.error.code, Error::Code::BadStatus);
        EXPECT_EQ(r.error.description,
                  QStringLiteral("Request failed: redirected (%1) to %2")
                      .arg(QString::number(status), target.toString()));
        EXPECT_EQ(r.response.statusCode, status);
        EXPECT_EQ(r.body, "moved");
        EXPECT_EQ(a.requests.size() + b.requests.size(), before + 1);
        EXPECT_EQ(a.requests.last().method, method);
        EXPECT_EQ(a.requests.last().target, path);
      }
      EXPECT_EQ(a.requests.size() - seenA + b.requests.size() - seenB, 2 + 2);
    }
  }

  // The target in the text: no user info, query or fragment, only ASCII, bounded in length.
  const struct {
    QByteArray location;
    QString shown;
  } shown[] = {
      {"https://user:secret@login.example/sign-in?session=abc#top", "https://login.example/sign-in"},
      {"/a b/\xc3\xa9", a.url("/a%20b/%C3%A9").toString(QUrl::FullyEncoded)},
      {"file:///etc/passwd", "a location that is not an http or https URL"},
      {"http://h/" + QByteArray(500, 'p'), "http://h/" + QString(151, 'p') + "..."},
  };
  for (const auto& c : shown) {
    SCOPED_TRACE(c.location.toStdString());
    a.route("/odd", {302, {{"Location", c.location}}, {}});
    EXPECT_EQ(send("POST", a.url("/odd")).error.description, "Request failed: redirected (302) to " + c.shown);
  }
  // No Location: the status alone.
  a.route("/bare", {302, {}, {}});
  EXPECT_EQ(send("POST", a.url("/bare")).error.description, "Request failed: redirected (302)");

  EXPECT_EQ(send("GET", a.url("/loop")).error.code, Error::Code::TooManyRedirects);
}

TEST(HttpClient, SilentServerTimesOut) {
  TinyServer server;
  server.route("/silent", {200, {}, {}, true});
  zuvo::testhooks::setHttpTimeout(500ms);
  const Result r = run([&](SessionManager& m, auto done) { m.GET(server.url("/silent"), {}, done, done); });
  zuvo::testhooks::setHttpTimeout(std::nullopt);
  EXPECT_EQ(r.error.code, Error::Code::TimedOut);
  EXPECT_EQ(r.error.description, "The request timed out.");

  const Result s = zuvo::http::syncGet(server.url("/silent"), 500ms);
  EXPECT_EQ(s.error.code, Error::Code::TimedOut);
  EXPECT_EQ(zuvo::http::defaultTimeout(), 60s);
}

TEST(HttpClient, CancelEndsTheManagersRequestsRunningOrStartedLater) {
  TinyServer server;
  server.route("/silent", {200, {}, {}, true});
  server.route("/ok", {200, {}, "fine"});
  auto m = SessionManager::manager();
  auto other = SessionManager::manager();
  QList<Result> mine, others;
  m->dataTask("POST", server.url("/silent"), "body", std::nullopt, {}, [&](const Result& r) { mine << r; });
  other->dataTask("POST", server.url("/ok"), "body", std::nullopt, {}, [&](const Result& r) { others << r; });
  ASSERT_TRUE(waitUntil([&] { return server.requests.size() == 2; }, 20s));
  m->cancelTasks();
  m->dataTask("POST", server.url("/ok"), "later", std::nullopt, {}, [&](const Result& r) { mine << r; });
  ASSERT_TRUE(waitUntil([&] { return mine.size() == 2 && others.size() == 1; }, 20s));
  for (const Result& r : mine) {
    EXPECT_EQ(r.error.code, Error::Code::Network);
    EXPECT_EQ(r.error.description, "cancelled");
  }
  EXPECT_TRUE(others[0].ok()) << "another manager's request goes on";
  zuvo::test::spin(100ms);
  EXPECT_EQ(server.requests.size(), 2) << "a request started after the cancel is never sent";
}

TEST(HttpClient, RefusedConnectionFails) {
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  const QUrl url(QStringLiteral("http://127.0.0.1:%1/x").arg(probe.serverPort()));
  probe.close();
  const Result r = run([&](SessionManager& m, auto done) { m.GET(url, {}, done, done); });
  EXPECT_EQ(r.error.code, Error::Code::Network);
  EXPECT_EQ(r.error.description, "Could not connect to the server.");
  EXPECT_EQ(r.response.statusCode, 0);
}

TEST(HttpClient, SyncGetReturnsBodyWhateverTheStatus) {
  TinyServer server;
  server.route("/conf", {500, {{"Content-Type", "text/html"}}, "<html>down</html>"});
  server.route("/ok", json("application/json", R"({"clientSecret":"s"})"));
  Result r = zuvo::http::syncGet(server.url("/conf"));
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.response.statusCode, 500);
  EXPECT_EQ(r.body, "<html>down</html>");
  // From a worker thread too (its own loop).
  std::atomic<bool> finished = false;
  std::thread t([&] {
    r = zuvo::http::syncGet(server.url("/ok"));
    finished = true;
  });
  waitUntil([&] { return finished.load(); }, 20s);
  t.join();
  EXPECT_EQ(r.body, R"({"clientSecret":"s"})");
  EXPECT_TRUE(r.ok());
}

TEST(HttpClient, CallbacksRunOnTheMainThreadWhenStartedElsewhere) {
  TinyServer server;
  server.route("/x", {200, {}, "x"});
  QThread* callbackThread = nullptr;
  std::thread t([&] {
    SessionManager::manager()->dataTask("GET", server.url("/x"), {}, std::nullopt, {},
                                        [&](const Result&) { callbackThread = QThread::currentThread(); });
  });
  t.join();
  ASSERT_TRUE(waitUntil([&] { return callbackThread != nullptr; }));
  EXPECT_EQ(callbackThread, QCoreApplication::instance()->thread());
}

TEST(HttpClient, SuggestedFilename) {
  struct Case {
    QByteArray disposition;
    QString url;
    QString expected;
  };
  const QList<Case> cases = {
      {"attachment; filename=\"Letter 1.docx\"", "http://h/dl.php", "Letter 1.docx"},
      {"attachment; filename*=UTF-8''Br%C3%BCcke%20A.docx; filename=\"fallback.docx\"",
       "http://h/dl.php", "Br\u00fccke A.docx"},
      {"attachment; filename=\"fallback.docx\"; filename*=utf-8''real.docx", "http://h/x", "real.docx"},
      {"attachment; filename=plain.pdf", "http://h/x", "plain.pdf"},
      {"inline; name=\"a;b\"; filename=\"semi;colon.doc\"", "http://h/x", "semi;colon.doc"},
      {"attachment; filename=\"../../etc/passwd\"", "http://h/x", "passwd"},
      {"attachment; filename=\"..\"", "http://h/doc%20A_123.docx", "doc A_123.docx"},
      {"attachment", "http://h/dir/doc_9.docx?x=1", "doc_9.docx"},
      {{}, "http://h/", "Unknown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.disposition.toStdString());
    zuvo::http::Response r;
    r.url = QUrl(c.url);
    if (!c.disposition.isEmpty()) r.headers.append({"content-disposition", c.disposition});
    EXPECT_EQ(r.suggestedFilename(), c.expected);
  }
}

TEST(HttpClient, DownloadGoesWhereTheDestinationSays) {
  TinyServer server;
  server.route("/get", {200, {{"Content-Disposition", "attachment; filename=\"Brief.docx\""}}, "DOC"});
  server.route("/gone", {404, {}, "not here"});
  const QString dir = zuvo::test::makeTempDir();
  auto download = [&](const QByteArray& path) {
    return run([&](SessionManager& m, auto done) {
      m.downloadTask(server.url(path),
                     [&](const zuvo::http::Response& resp) { return dir + "/" + resp.suggestedFilename(); },
                     done);
    });
  };
  Result r = download("/get");
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r.placed);
  EXPECT_EQ(r.filePath, dir + "/Brief.docx");
  EXPECT_EQ(zuvo::test::readFile(dir + "/Brief.docx"), "DOC");

  // An existing file is never replaced.
  zuvo::test::writeFile(dir + "/Brief.docx", "MINE");
  r = download("/get");
  EXPECT_TRUE(r.ok());
  EXPECT_FALSE(r.placed);
  EXPECT_EQ(zuvo::test::readFile(dir + "/Brief.docx"), "MINE");

  // An error status fails the request, but its body is placed.
  r = download("/gone");
  EXPECT_EQ(r.error.description, "Request failed: not found (404)");
  EXPECT_EQ(zuvo::test::readFile(dir + "/gone"), "not here");

  // A destination that cannot be written: no file anywhere, the status still counts.
  r = run([&](SessionManager& m, auto done) {
    m.downloadTask(server.url("/get"), [&](const auto&) { return dir + "/no/such/dir/f"; }, done);
  });
  EXPECT_TRUE(r.ok());
  EXPECT_FALSE(r.placed);

  // No work file is left behind.
  const QString tmp = zuvo::paths::temporaryDirectory();
  EXPECT_TRUE(QDir(tmp).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden).filter("download").isEmpty());
}
