/*
 * Parses "major.minor" text and compares versions. UpdateChecker runs a single GET, collects a
 * body capped at kMaxBody, and when the reply finishes emits newerVersion or upToDate. It emits
 * either one only on HTTP 200 with no error and when both versions parse, followed by finished.
 * reply_ marks a request in flight; Abort and OnFinished clear it before releasing the reply. An
 * aborted request emits nothing.
 */
#include "ui/windows/update_check.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QUrl>

namespace lq::studio {

// " v4.21_beta " becomes "v4.21" with major 4, minor 21. "4.21.1" does not match, and digits too
// long for an int fail toInt.
std::optional<VersionText> ParseVersionText(const QString& text) {
  QString t = text.trimmed();
  const qsizetype cut = t.indexOf('_');
  if (cut >= 0) t = t.left(cut);
  t = t.trimmed();
  static const QRegularExpression re("^([Vv]?)([0-9]+)\\.([0-9]+)$");
  const QRegularExpressionMatch m = re.match(t);
  if (!m.hasMatch()) return std::nullopt;
  bool okMajor = false, okMinor = false;
  VersionText v;
  v.major = m.captured(2).toInt(&okMajor);
  v.minor = m.captured(3).toInt(&okMinor);
  if (!okMajor || !okMinor) return std::nullopt;
  v.shown = t;
  return v;
}

bool IsNewer(const VersionText& remote, const VersionText& local) {
  // Minor numbers compare as integers, so 4.21 is newer than 4.3.
  return remote.major > local.major || (remote.major == local.major && remote.minor > local.minor);
}

UpdateChecker::UpdateChecker(const QString& url, const QString& localVersion, QObject* parent)
    : QObject(parent), url_(url), local_(localVersion), net_(new QNetworkAccessManager(this)) {}

UpdateChecker::~UpdateChecker() { Abort(); }

bool UpdateChecker::Start() {
  if (reply_ || url_.isEmpty()) return false;
  const QUrl url(url_);
  const bool https = url.scheme() == "https";
  const bool loopback = loopbackHttp_ && url.scheme() == "http" && url.host() == "127.0.0.1";
  if (!url.isValid() || !(https || loopback)) return false;
  QNetworkRequest request(url);
  request.setTransferTimeout(kTransferTimeoutMs);
  // Redirects may not leave HTTPS.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
  request.setMaximumRedirectsAllowed(3);
  body_.clear();
  tooLong_ = false;
  ++started_;
  reply_ = net_->get(request);
  connect(reply_, &QNetworkReply::readyRead, this, &UpdateChecker::OnReadyRead);
  connect(reply_, &QNetworkReply::finished, this, &UpdateChecker::OnFinished);
  return true;
}

void UpdateChecker::Abort() {
  if (!reply_) return;
  QNetworkReply* r = reply_;
  reply_ = nullptr;
  // Disconnecting before abort stops the finished signal from reaching OnFinished.
  r->disconnect(this);
  r->abort();
  r->deleteLater();
}

void UpdateChecker::OnReadyRead() {
  if (!reply_) return;
  // Reads at most one byte past the limit. With 1000 bytes held it reads up to 25, and reaching
  // 1025 marks the body as too long.
  body_ += reply_->read(kMaxBody + 1 - body_.size());
  if (body_.size() > kMaxBody || reply_->header(QNetworkRequest::ContentLengthHeader).toLongLong() > kMaxBody) {
    // Not a version document; stop the transfer.
    tooLong_ = true;
    reply_->abort();
  }
}

void UpdateChecker::OnFinished() {
  QNetworkReply* r = reply_;
  if (!r) return;
  reply_ = nullptr;
  r->deleteLater();
  // Picks up bytes still buffered that readyRead never delivered.
  if (!tooLong_ && r->bytesAvailable() > 0) body_ += r->read(kMaxBody + 1 - body_.size());
  const int status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  const bool ok = !tooLong_ && body_.size() <= kMaxBody && r->error() == QNetworkReply::NoError && status == 200;
  if (ok) {
    const auto remote = ParseVersionText(QString::fromUtf8(body_));
    const auto local = ParseVersionText(local_);
    // If either version fails to parse, only finished is emitted.
    if (remote && local) {
      if (IsNewer(*remote, *local))
        emit newerVersion(remote->shown, local->shown);
      else
        emit upToDate();
    }
  }
  emit finished();
}

}  // namespace lq::studio
