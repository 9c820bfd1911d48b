#include "prereq/window/QtHttpDownload.h"

#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

namespace {

int httpStatusOf(const QNetworkReply& aReply) {
  return aReply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

// One transfer while its event loop runs: the file it writes, whether the answer that carries
// the file has begun, and a write error that ended it.
struct TTransfer {
  QNetworkReply& Reply;
  QFile& File;
  const platform::TDownloadProgress& Progress;
  bool Started = false;
  QString WriteError;

  // Data arrived: written to the file, unless it is the body of an error answer (a page
  // about the error, not the file).
  void take() {
    const QByteArray data = Reply.readAll();
    if (httpStatusOf(Reply) >= 400 || !WriteError.isEmpty()) {
      return;
    }
    if (File.write(data) != data.size()) {
      WriteError = File.errorString();
      Reply.abort();
    }
  }

  // The transfer starts with the headers of the answer that carries the file (redirects and
  // error answers do not count); its size is unknown (-1) without a Content-Length.
  void startOnce(qint64 aTotal) {
    const int status = httpStatusOf(Reply);
    if (Started || status < 200 || status >= 300) {
      return;
    }
    Started = true;
    if (Progress.OnStart) {
      Progress.OnStart(aTotal > 0 ? aTotal : -1);
    }
  }

  void progress(qint64 aReceived, qint64 aTotal) {
    startOnce(aTotal);
    if (Started && aReceived > 0 && Progress.OnReceived) {
      Progress.OnReceived(aReceived);
    }
  }

  // After the reply finished, the file closed: a write error, an error of the network or the
  // answer's, a file error, or the download went whole.
  platform::TDownloadResult result(int aStatus, QNetworkReply::NetworkError aError,
                                   const QString& aErrorText) const {
    if (!WriteError.isEmpty()) {
      return platform::TDownloadResult::failure(aStatus, WriteError.toStdString());
    }
    if (aError != QNetworkReply::NoError || aStatus >= 400) {
      return platform::TDownloadResult::failure(aStatus, aErrorText.toStdString());
    }
    if (File.error() != QFileDevice::NoError) {
      return platform::TDownloadResult::failure(aStatus, File.errorString().toStdString());
    }
    return {true, aStatus, {}};
  }
};

} // namespace

platform::TDownloadResult TQtHttpDownload::download(const std::string& aURL,
                                                    const std::string& aFile,
                                                    const platform::TDownloadProgress& aProgress) {
  const QUrl url(QString::fromStdString(aURL));
  if (!url.isValid() || url.isRelative()) {
    return platform::TDownloadResult::failure(0, "invalid address");
  }
  QFile file(QString::fromStdString(aFile));
  if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
    return platform::TDownloadResult::failure(0, file.errorString().toStdString());
  }
  QNetworkAccessManager manager;
  QNetworkRequest request(url);
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::NoLessSafeRedirectPolicy);
  request.setTransferTimeout(IC_STALLTIMEOUTMS);
  QNetworkReply* reply = manager.get(request); // owned by the manager
  TTransfer transfer{*reply, file, aProgress, false, {}};
  QEventLoop loop;
  QObject::connect(reply, &QNetworkReply::readyRead, [&] { transfer.take(); });
  QObject::connect(reply, &QNetworkReply::metaDataChanged, [&] {
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    transfer.startOnce(length.isValid() ? length.toLongLong() : -1);
  });
  QObject::connect(reply, &QNetworkReply::downloadProgress,
                   [&](qint64 aReceived, qint64 aTotal) { transfer.progress(aReceived, aTotal); });
  QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
  loop.exec();
  const int status = httpStatusOf(*reply);
  const QNetworkReply::NetworkError error = reply->error();
  const QString errorText = reply->errorString();
  file.close();
  return transfer.result(status, error, errorText);
}
