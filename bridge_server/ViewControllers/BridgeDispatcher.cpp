/*
 * Turns bridge HTTP requests into a list of actions, then carries those actions out.
 * requestRefusal checks the Host and Origin headers, and refusalLine words the log line for a
 * refused request. dispatchBridgeRequest scans the target's query for application pieces and uses
 * the static launch and notification tables to fill a BridgeReply with launch, notification or
 * refused actions; a CheckScan piece is answered directly. performBridgeActions then runs the
 * reply's actions through a BridgeServices set, which systemBridgeServices wires to the real
 * launcher, editor notification, queued alert and bridge refusal log. Building the reply starts no
 * process and writes no log, so the two steps can run apart.
 */
#include "bridge_server/ViewControllers/BridgeDispatcher.h"

#include "Deployment.h"
#include "bridge_server/RefusalLog.h"
#include "common/Log.h"
#include "platform/desktop/Alert.h"
#include "platform/fs/Paths.h"
#include "platform/process/ProgramLauncher.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace zuvo::bridge {
namespace {

// The program a launch starts.
QString programOf(BridgeAction::Kind kind) {
  // Any kind other than LaunchScanner gives the recorder.
  return kind == BridgeAction::Kind::LaunchScanner ? QStringLiteral("ZuvoScanner") : QStringLiteral("ZuvoRecorder");
}

// Gives -1 for every non-hex character, which percentDecode treats as a bad escape.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The range is -2^63 inclusive to 2^63 exclusive, so describe's qint64 conversion cannot overflow;
// 1e19 is whole but fails here and takes describe's fixed-notation branch.
bool isIntegral(double d) {
  return std::isfinite(d) && std::trunc(d) == d && d >= -9223372036854775808.0 && d < 9223372036854775808.0;
}

// How a body value goes into a launch list.
enum class Field {
  Text,        // a text or a number in decimal; the list ends before it when it is absent
  TextOrNull,  // the same, null giving an empty text
  Flag,        // "true" or "false" as readsTrue reads the value, absent or not
  Described,   // describe's text of the value, absent and null ones included
  IdOrEmpty,   // the same, but null gives an empty text
};

struct LaunchField {
  const char* key;
  Field how;
};

// A request that starts a program: its name, the program, whether it reads a body, and the
// arguments after the request's name, in order.
struct LaunchList {
  const char* request;
  BridgeAction::Kind program;
  bool readsBody;
  std::vector<LaunchField> fields;
};

// Built on first use; the field order is the argument order. Example: ScanDoc with Token "A",
// UploadURL "u", QuickPrint true, PatientId 7 and no PatientName gives ScanDoc A u true 7, and
// PatientDOB is not read because the list has ended.
const std::vector<LaunchList>& launchLists() {
  using K = BridgeAction::Kind;
  using F = Field;
  static const std::vector<LaunchList> lists = {
      {"ScanSettings", K::LaunchScanner, false, {}},
      {"ScanDoc", K::LaunchScanner, true,
       {{"Token", F::Text}, {"UploadURL", F::Text}, {"QuickPrint", F::Flag}, {"PatientId", F::IdOrEmpty},
        {"PatientName", F::TextOrNull}, {"PatientDOB", F::TextOrNull}}},
      {"Dictator", K::LaunchRecorder, true,
       {{"Token", F::Text}, {"UploadURL", F::Text}, {"PatientId", F::Described}, {"PatientName", F::TextOrNull},
        {"PatientDOB", F::TextOrNull}}},
      {"DownloadDictation", K::LaunchRecorder, true,
       {{"Token", F::Text}, {"UploadURL", F::Text}, {"DownloadURL", F::Text}, {"Durations", F::Text},
        {"PatientId", F::Described}, {"PatientName", F::TextOrNull}, {"PatientDOB", F::TextOrNull}}},
  };
  return lists;
}

// A request that posts the editor's notification: the user information after "action" is
// the body's values under the keys paired here, in order, up to the first one absent.
struct NotificationList {
  const char* request;
  std::vector<std::pair<const char*, const char*>> infoFromBody;  // {info key, body key}
};

const std::vector<NotificationList>& notificationLists() {
  // Example: a DownloadDoc body {"BaseURL":"b","agrs":"d","is_new":"1"} gives action, upload_url b
  // and download_url d only, because the absent PlaceHolderPath ends the list before is_new.
  static const std::vector<NotificationList> lists = {
      {"DownloadDoc",
       {{"upload_url", "BaseURL"},
        {"download_url", "agrs"},
        {"placeholder_url", "PlaceHolderPath"},
        {"is_new_doc", "is_new"},
        {"xml_path", "XMLPath"}}},
      {"PrintDoc", {{"file_path", "file_path"}}},
  };
  return lists;
}

template <class List>
const List* findList(const std::vector<List>& lists, const QString& name) {
  // Names match exactly and case-sensitively; the returned pointer points into a static table and
  // stays valid.
  const auto it = std::find_if(lists.begin(), lists.end(), [&](const List& l) { return name == QLatin1String(l.request); });
  return it == lists.end() ? nullptr : &*it;
}

// Builds a launch argument list that ends before the first absent body value. Values that
// cannot be passed as text (true/false, arrays, objects, null where no empty text is
// defined) make the whole request be skipped.
class ArgumentList {
 public:
  // Keeps a reference to body, so the list must not outlive the object it was given; the request's
  // name is always the first argument.
  ArgumentList(const QJsonObject& body, const QString& first) : body_(body), args_{first} {}

  void add(const LaunchField& field) {
    const QString key = QString::fromLatin1(field.key);
    const QJsonValue v = body_.value(key);
    switch (field.how) {
      case Field::Text: return value(key, v, false);
      case Field::TextOrNull: return value(key, v, true);
      // A flag adds its word even for an absent key, unless an earlier Text field has already
      // ended the list.
      case Field::Flag: return word(readsTrue(v) ? QStringLiteral("true") : QStringLiteral("false"));
      case Field::Described: return word(describe(v));
      // For an absent key both this and Described add "(null)"; only a JSON null differs, giving
      // an empty text here and "<null>" for Described.
      case Field::IdOrEmpty: return word(v.isNull() ? QString() : describe(v));
    }
  }
  bool wrongType() const { return wrongType_; }
  const QString& wrongKey() const { return wrongKey_; }
  const QStringList& arguments() const { return args_; }

 private:
  void value(const QString& key, const QJsonValue& v, bool nullIsEmpty) {
    // After the list ends or a wrong type is found, later fields are ignored: wrongKey_ keeps the
    // first offending key, and a wrong type after an absent value is never reported.
    if (ended_ || wrongType_) return;
    switch (v.type()) {
      case QJsonValue::Undefined:
        ended_ = true;
        return;
      case QJsonValue::String:
      case QJsonValue::Double:
        // Numbers go through describe, so 42.0 becomes "42" and 1.5 becomes "1.5".
        args_.append(describe(v));
        return;
      case QJsonValue::Null:
        if (nullIsEmpty) args_.append(QString());
        else wrong(key);
        return;
      // Booleans, arrays and objects.
      default:
        wrong(key);
        return;
    }
  }
  void word(const QString& text) {
    if (!ended_ && !wrongType_) args_.append(text);
  }
  void wrong(const QString& key) {
    wrongType_ = true;
    wrongKey_ = key;
  }

  const QJsonObject& body_;
  QStringList args_;
  QString wrongKey_;
  bool ended_ = false;
  bool wrongType_ = false;
};

// Counts the values under `value` into `count` and says whether the nesting stays within the
// bound; stops as soon as either bound is passed.
bool withinBounds(const QJsonValue& value, int depth, qsizetype& count) {
  // Scalars add nothing to the count and pass at any depth; only arrays and objects are held to
  // kMaxBodyDepth, the top object being depth 1.
  if (!value.isArray() && !value.isObject()) return true;
  if (depth > kMaxBodyDepth) return false;
  if (value.isArray()) {
    const QJsonArray a = value.toArray();
    // The count is summed over the whole tree and checked before descending, so one oversized
    // container fails without its children being visited.
    count += a.size();
    if (count > kMaxBodyElements) return false;
    for (const QJsonValue& v : a)
      if (!withinBounds(v, depth + 1, count)) return false;
  } else {
    const QJsonObject o = value.toObject();
    count += o.size();
    if (count > kMaxBodyElements) return false;
    for (auto it = o.begin(); it != o.end(); ++it)
      if (!withinBounds(it.value(), depth + 1, count)) return false;
  }
  return true;
}

struct ParsedBody {
  std::optional<QJsonObject> object;  // nullopt: not a usable body
  bool tooLarge = false;              // a JSON object, but nested too deep or with too many values
};

// A refused action carries only an error line, which performBridgeActions reports and does nothing
// else with.
void refuse(BridgeReply& reply, QString errorLine) {
  BridgeAction refused;
  refused.kind = BridgeAction::Kind::Refused;
  refused.errorLine = std::move(errorLine);
  reply.actions.push_back(std::move(refused));
}

QString shown(std::string_view text) {
  // Header bytes are read as Latin-1 so each byte becomes one character before loggableValue sees
  // it.
  return loggableValue(QString::fromLatin1(text.data(), qsizetype(text.size())));
}

ParsedBody parseBody(const QByteArray& body) {
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
  // Qt's own nesting limit is reported as too large rather than as an unusable body, so the
  // refusal line gives the real reason.
  if (error.error == QJsonParseError::DeepNesting) return {std::nullopt, true};
  // Valid JSON that is an array or a scalar is treated like malformed input.
  if (error.error != QJsonParseError::NoError || !doc.isObject()) return {};
  // The session bus refuses deeply nested values by dropping the connection, so such bodies
  // never get as far as a notification or an argument list.
  qsizetype count = 0;
  const QJsonObject o = doc.object();
  if (!withinBounds(o, 1, count)) return {std::nullopt, true};
  return {o, false};
}

QString tokenLine(const QString& request, const QJsonObject& body) {
  // The token goes through describe, so a body without Token logs "(null)".
  return QStringLiteral("Request received for %1 with token : %2")
      .arg(request, loggableValue(describe(body.value(QStringLiteral("Token")))));
}

void addLaunch(BridgeReply& reply, const LaunchList& launch, const QJsonObject& body) {
  const QString name = QString::fromLatin1(launch.request);
  ArgumentList list(body, name);
  for (const LaunchField& field : launch.fields) list.add(field);
  if (list.wrongType()) {
    refuse(reply, QStringLiteral("Request for %1 skipped: its value %2 is neither a text nor a number")
                      .arg(name, list.wrongKey()));
    return;
  }
  BridgeAction action;
  action.kind = launch.program;
  // ScanSettings reads no body, so its info line has no token.
  action.infoLine = launch.readsBody ? tokenLine(name, body) : QStringLiteral("Request received for %1").arg(name);
  action.arguments = list.arguments();
  // An argument holding a NUL still gives a launch action, but with an error line, so
  // performBridgeActions logs the info line, reports the error and never launches.
  const auto holdsNul = [](const QString& a) { return a.contains(QChar(0)); };
  if (std::any_of(action.arguments.begin(), action.arguments.end(), holdsNul))
    action.errorLine = QStringLiteral("%1 not started: an argument holds a NUL character").arg(programOf(launch.program));
  reply.actions.push_back(std::move(action));
}

// DownloadDoc names the template action when the body says is_template.
QString notificationAction(const NotificationList& notification, const QJsonObject& body) {
  const QString request = QString::fromLatin1(notification.request);
  // readsTrue decides, so "yes", 1 or true select the template action, and the "action" info then
  // holds "Template" instead of "DownloadDoc".
  if (request == QLatin1String("DownloadDoc") && readsTrue(body.value(QStringLiteral("is_template"))))
    return QStringLiteral("Template");
  return request;
}

void addNotification(BridgeReply& reply, const NotificationList& notification, const QJsonObject& body) {
  const QString action = notificationAction(notification, body);
  BridgeAction a;
  a.kind = BridgeAction::Kind::PostNotification;
  a.infoLine = QStringLiteral("Request received for %1").arg(action);
  a.userInfo.append({QStringLiteral("action"), action});
  for (const auto& [infoKey, bodyKey] : notification.infoFromBody) {
    const QJsonValue v = body.value(QString::fromLatin1(bodyKey));
    // Values go into the user information as JSON values, not as text, so their types reach the
    // notification.
    if (v.isUndefined()) break;
    a.userInfo.append({QString::fromLatin1(infoKey), v});
  }
  reply.actions.push_back(std::move(a));
}

// The body as a JSON object, or nullopt after refusing the request with the reason.
std::optional<QJsonObject> usableBody(BridgeReply& reply, const QString& name, const QByteArray& body) {
  const ParsedBody parsed = parseBody(body);
  if (parsed.tooLarge) {
    // The too-large case gets its own line instead of the no-body or not-an-object one.
    refuse(reply, QStringLiteral("Request for %1 skipped: its body nests deeper than %2 levels or holds more than %3 values")
                      .arg(name).arg(kMaxBodyDepth).arg(kMaxBodyElements));
    return std::nullopt;
  }
  if (!parsed.object) {
    refuse(reply, body.isEmpty()
                      ? QStringLiteral("Request for %1 skipped: it has no body (a JSON object sent by POST)").arg(name)
                      : QStringLiteral("Request for %1 skipped: its body (%2 bytes) is not a JSON object")
                            .arg(name)
                            .arg(body.size()));
  }
  return parsed.object;
}

void carryOut(BridgeReply& reply, const QString& name, const QByteArray& body) {
  // The two tables share no name, so at most one of these is found.
  const LaunchList* launch = findList(launchLists(), name);
  const NotificationList* notification = findList(notificationLists(), name);
  if (!launch && !notification) {
    refuse(reply, QStringLiteral("Request skipped: unknown application \"%1\"").arg(loggableValue(name)));
    return;
  }
  // A launch that reads no body skips parsing, so whatever body was sent is ignored and cannot
  // cause a refusal.
  if (launch && !launch->readsBody) return addLaunch(reply, *launch, QJsonObject());
  const std::optional<QJsonObject> o = usableBody(reply, name, body);
  if (!o) return;
  if (launch)
    addLaunch(reply, *launch, *o);
  else
    addNotification(reply, *notification, *o);
}

}  // namespace

// Example: "%41b" gives "Ab", while "%4", "%zz" and "%FF" (a byte that is not valid UTF-8) give
// nullopt; '+' is kept as it is.
std::optional<QString> percentDecode(std::string_view text) {
  QByteArray bytes;
  bytes.reserve(qsizetype(text.size()));
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      bytes.append(text[i]);
      continue;
    }
    // Two characters must follow the '%': in "a%4", i is 1 and i + 2 is 3, which is not below the
    // size 3, so decoding fails.
    if (i + 2 >= text.size()) return std::nullopt;
    const int hi = hexValue(text[i + 1]);
    const int lo = hexValue(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    bytes.append(char(hi * 16 + lo));
    i += 2;
  }
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString decoded = decoder(bytes);
  // Any invalid UTF-8 sequence rejects the whole text instead of keeping a string with replacement
  // characters.
  if (decoder.hasError()) return std::nullopt;
  return decoded;
}

// Example texts: absent "(null)", null "<null>", true "1", 3.0 "3", 0.1 "0.1", arrays and objects
// as compact JSON.
QString describe(const QJsonValue& value) {
  switch (value.type()) {
    case QJsonValue::Undefined:
      return QStringLiteral("(null)");
    case QJsonValue::Null:
      return QStringLiteral("<null>");
    case QJsonValue::Bool:
      return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    case QJsonValue::Double: {
      const double d = value.toDouble();
      if (isIntegral(d)) return QString::number(qint64(d));
      // Whole numbers outside the qint64 range print without an exponent, e.g. 1e20 as
      // "100000000000000000000".
      if (std::trunc(d) == d) return QString::number(d, 'f', 0);
      return QString::number(d, 'g', QLocale::FloatingPointShortest);
    }
    case QJsonValue::String:
      return value.toString();
    case QJsonValue::Array:
      return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
      return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
  }
  return {};
}

// Strings are read by their leading character: tabs and space separators, then one sign, then
// zeros are skipped; Y, y, T, t or a digit 1 to 9 gives true. " +007" and "yes" are true; "0",
// "-0", "0.5", "no" and "" are false.
bool readsTrue(const QJsonValue& value) {
  switch (value.type()) {
    case QJsonValue::Bool:
      return value.toBool();
    case QJsonValue::Double:
      // Every nonzero number is true, including 0.5 and -1.
      return value.toDouble() != 0;
    case QJsonValue::String: {
      const QString s = value.toString();
      qsizetype i = 0;
      while (i < s.size() && (s[i] == QLatin1Char('\t') || s[i].category() == QChar::Separator_Space)) ++i;
      if (i < s.size() && (s[i] == QLatin1Char('+') || s[i] == QLatin1Char('-'))) ++i;
      while (i < s.size() && s[i] == QLatin1Char('0')) ++i;
      if (i >= s.size()) return false;
      const QChar c = s[i];
      return c == QLatin1Char('Y') || c == QLatin1Char('y') || c == QLatin1Char('T') || c == QLatin1Char('t') ||
             (c >= QLatin1Char('1') && c <= QLatin1Char('9'));
    }
    // Null, absent, arrays and objects read as false.
    default:
      return false;
  }
}

QByteArray presenceReply() {
  // The same for every request: made once, shared by every reply.
  static const QByteArray reply = QJsonDocument(QJsonObject{{QStringLiteral("response_type"), QStringLiteral("CheckScan")},
                                                            {QStringLiteral("success"), QStringLiteral("true")},
                                                            {QStringLiteral("message"), QString()}})
                                      .toJson(QJsonDocument::Indented);
  return reply;
}

namespace {

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    // Only A to Z are folded; every other byte must match exactly.
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// True when text is exactly ascii after percent-decoding, without making a string for the
// common case of no escapes.
bool decodesTo(std::string_view text, std::string_view ascii) {
  // Without '%' there is nothing to decode, so a plain comparison gives the same answer;
  // "app%6Cication" still matches "application" through the decoder.
  if (text.find('%') == std::string_view::npos) return text == ascii;
  const std::optional<QString> decoded = percentDecode(text);
  return decoded && *decoded == QLatin1String(ascii.data(), qsizetype(ascii.size()));
}

}  // namespace

// Gives 0 to accept, 421 for a missing or foreign Host and 403 for an Origin not listed; with no
// allowed origins or no Origin header the origin is not checked.
int requestRefusal(const http::RequestHead& head, const QStringList& allowedOrigins) {
  if (!head.host) return 421;
  // Checked on the header's bytes: every accepted name is ASCII, and no other Latin-1
  // letter folds to an ASCII one.
  const std::string_view host = *head.host;
  static constexpr std::string_view names[] = {deployment::kLocalServerHostName, "localhost", "127.0.0.1", "[::1]"};
  char portText[8];
  // The local port's decimal digits with no terminator; made.ptr marks where they end.
  const auto made = std::to_chars(portText, portText + sizeof portText, unsigned(head.localPort));
  const std::string_view localPort(portText, std::size_t(made.ptr - portText));
  const auto isOurs = [&](std::string_view h) {
    for (const std::string_view name : names) {
      if (equalsIgnoringAsciiCase(h, name)) return true;
      // A name with a port passes only for 8443 or the connection's local port: with local port
      // 9000, "LocalHost:9000" and "localhost:8443" pass, while "localhost:80" and "localhost:"
      // fail.
      if (h.size() > name.size() && h[name.size()] == ':' && equalsIgnoringAsciiCase(h.substr(0, name.size()), name)) {
        const std::string_view port = h.substr(name.size() + 1);
        if (port == "8443" || port == localPort) return true;
      }
    }
    return false;
  };
  if (!isOurs(host)) return 421;
  if (allowedOrigins.isEmpty() || !head.origin) return 0;
  const QString origin = QString::fromLatin1(head.origin->data(), qsizetype(head.origin->size()));
  for (const QString& allowed : allowedOrigins)
    if (origin.compare(allowed, Qt::CaseInsensitive) == 0) return 0;
  return 403;
}

QString refusalLine(int status, const http::RequestHead& head) {
  QString why;
  switch (status) {
    case 400: why = QStringLiteral("not a well-formed HTTP request"); break;
    case 403: why = QStringLiteral("its Origin is not allowed"); break;
    case 405: why = QStringLiteral("only GET, POST and HEAD are served"); break;
    case 413: why = QStringLiteral("its body is larger than %1 bytes").arg(http::HTTPServer::kMaxBodySize); break;
    case 421: why = QStringLiteral("its Host is not this server"); break;
    case 431: why = QStringLiteral("its header is larger than %1 bytes").arg(http::HTTPServer::kMaxHeaderSize); break;
    default: why = QStringLiteral("refused"); break;
  }
  QString line = QStringLiteral("Request refused (%1, %2)").arg(status).arg(why);
  // An empty method means the header was never parsed, so only the status and reason are logged.
  if (head.method.empty()) return line;  // its header was not read
  const auto value = [](const std::optional<std::string_view>& v) { return v ? shown(*v) : QStringLiteral("(none)"); };
  return line + QStringLiteral(": %1 %2, Host %3, Origin %4")
                    .arg(shown(head.method), shown(head.target), value(head.host), value(head.origin));
}

const QStringList& deploymentAllowedOrigins() {
  // Split on spaces with empty pieces dropped; an empty list makes requestRefusal accept any
  // origin.
  static const QStringList origins =
      QString::fromUtf8(deployment::kAllowedOrigins).split(QLatin1Char(' '), Qt::SkipEmptyParts);
  return origins;
}

BridgeReply dispatchBridgeRequest(std::string_view method, std::string_view target, const QByteArray& body) {
  BridgeReply reply;
  // Only a POST body reaches the handlers; for GET or HEAD it is empty, so requests that read a
  // body are refused with the no-body line.
  const QByteArray requestBody = method == "POST" ? body : QByteArray();
  const auto noName = [&] {
    refuse(reply, QStringLiteral("Request skipped: its target names no application: %1").arg(shown(target)));
    return reply;
  };
  const std::size_t q = target.find('?');
  if (q == std::string_view::npos) return noName();
  std::string_view query = target.substr(q + 1);
  // Anything after a second '?' is dropped from the query.
  query = query.substr(0, query.find('?'));

  bool named = false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t amp = query.find('&', start);
    const std::string_view piece = query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    const std::size_t firstEq = piece.find('=');
    const std::size_t lastEq = piece.rfind('=');
    if (decodesTo(piece.substr(0, firstEq), "application")) {
      named = true;
      // The key ends at the first '=' and the value starts after the last one:
      // "application=x=ScanDoc" names ScanDoc, and a bare "application" piece names "application"
      // itself, which is then refused as unknown.
      const std::string_view value = lastEq == std::string_view::npos ? piece : piece.substr(lastEq + 1);
      // CheckScan ends the scan: later pieces are never read, and actions from earlier pieces stay
      // in the reply.
      if (decodesTo(value, "CheckScan")) {
        reply.status = 200;
        reply.body = presenceReply();
        return reply;
      }
      // Each application piece is carried out in turn, so
      // "application=ScanDoc&application=PrintDoc" gives actions for both, each reading the same
      // body.
      if (const std::optional<QString> name = percentDecode(value))
        carryOut(reply, *name, requestBody);
      else
        refuse(reply, QStringLiteral("Request skipped: unknown application \"%1\" (not a valid escape of UTF-8)").arg(shown(value)));
    }
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  return named ? reply : noName();
}

BridgeServices systemBridgeServices() {
  BridgeServices s;
  // The name is resolved to a path in the bundle; launchApplication's result and error text go
  // back to performBridgeActions.
  s.launch = [](const QString& programName, const QStringList& arguments, QString* error) {
    return launchApplication(paths::bundlePath(programName), arguments, error);
  };
  s.notify = [](const NotificationUserInfo& userInfo) { postEditorNotification(userInfo); };
  // Request handling never waits for a person: the alert is queued to the main thread.
  s.alert = [](const QString& message) { showAlertLater(message, QString(), {QStringLiteral("Ok")}); };
  s.refused = [](const QString& line) { bridgeRefusalLog().refused(line); };
  return s;
}

void reportRefusal(const BridgeServices& services, const QString& line) {
  // Without a refused service the line goes straight to the error log, outside the refusal log's
  // bound.
  if (services.refused)
    services.refused(line);
  else
    logError(line);
}

// Actions run in reply order; an action with an error line is reported and neither launched nor
// posted.
void performBridgeActions(const std::vector<BridgeAction>& actions, const BridgeServices& services) {
  for (const BridgeAction& a : actions) {
    if (!a.infoLine.isEmpty()) logInfo(a.infoLine);
    if (!a.errorLine.isEmpty()) {
      reportRefusal(services, a.errorLine);
      continue;
    }
    if (a.kind == BridgeAction::Kind::PostNotification) {
      if (services.notify) services.notify(a.userInfo);
      continue;
    }
    QString error;
    // Without a launch service a launch does nothing; a failed launch raises an alert with the
    // launcher's error only when an alert service is set.
    if (services.launch && !services.launch(programOf(a.kind), a.arguments, &error) && services.alert) services.alert(error);
  }
}

}  // namespace zuvo::bridge
