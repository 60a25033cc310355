// The check for a newer version: fetches the version document (a short text
// such as "4.21", see README) and compares it with the program's own. It
// never blocks the window: one request at a time, a transfer time-out, at
// most 1 KiB of body, HTTPS only with certificate checks, and every failure
// ends quietly. Destroying the checker aborts a request under way.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <optional>

class QNetworkAccessManager;
#include <QNetworkReply>

namespace lq::studio {

// "V4.21_beta" -> 4.21: blanks around it and everything from the first "_"
// are ignored, a leading V or v is allowed, then major "." minor as decimal
// integers.
struct VersionText {
  int major = 0, minor = 0;
  QString shown;  // the text without its "_" part, a leading V kept
};
std::optional<VersionText> ParseVersionText(const QString& text);
// True when `remote` is a later version than `local`.
bool IsNewer(const VersionText& remote, const VersionText& local);

class UpdateChecker : public QObject {
  Q_OBJECT

 public:
  static constexpr int kMaxBody = 1024;
  static constexpr int kTransferTimeoutMs = 10000;

  // An empty `url` turns the check off.
  UpdateChecker(const QString& url, const QString& localVersion, QObject* parent = nullptr);
  ~UpdateChecker() override;

  // Tests serve the document from this machine over plain HTTP; the program
  // itself only ever asks HTTPS addresses.
  void AllowLoopbackHttpForTests() { loopbackHttp_ = true; }
  void SetUrl(const QString& url) { url_ = url; }
  QString url() const { return url_; }

  // Starts a check; false when the check is off, the address is refused or
  // a check is already under way.
  bool Start();
  bool busy() const { return reply_ != nullptr; }
  void Abort();
  int requestsStarted() const { return started_; }

 signals:
  void newerVersion(const QString& remote, const QString& local);
  void upToDate();
  // The check ended, whatever the outcome (also when it ended quietly).
  void finished();

 private:
  void OnReadyRead();
  void OnFinished();

  QString url_, local_;
  bool loopbackHttp_ = false;
  QNetworkAccessManager* net_;
  QPointer<QNetworkReply> reply_;
  QByteArray body_;
  bool tooLong_ = false;
  int started_ = 0;
};

}  // namespace lq::studio
