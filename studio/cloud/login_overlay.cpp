#include "login_overlay.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMovie>
#include <QThread>

#include "CLanguageParser.h"

CLoginBuffer::CLoginBuffer(CloudAccountData* account, QWidget* parent)
    : TransparencyWidget(parent), account_(account) {
  setObjectName("CLoginBuffer");
  setWindowTitle("Frame");
  setWindowModality(Qt::ApplicationModal);
  setAttribute(Qt::WA_DeleteOnClose);
  setFixedSize(240, 50);
  setFrameShape(QFrame::StyledPanel);
  setFrameShadow(QFrame::Raised);

  auto* layout = new QHBoxLayout(this);
  auto* movieLabel = new QLabel(this);
  movieLabel->setObjectName("Lb_Movie");
  movieLabel->setFixedSize(40, 40);
  movie_ = new QMovie(QStringLiteral(":/MainWnd/Image/MainWnd/loading.gif"), QByteArray(), this);
  movie_->setScaledSize(QSize(40, 40));
  movieLabel->setMovie(movie_);
  movie_->start();
  layout->addWidget(movieLabel);

  auto* text = new QLabel(this);
  text->setObjectName("label");
  text->setStyleSheet("color: rgb(255, 255, 255);\nfont: 10pt \"微软雅黑\";");
  text->setScaledContents(true);
  text->setAlignment(Qt::AlignCenter);
  text->setText(LanguageText("IDS_TarnixStudio_Logining", "正在登录，请稍候..."));
  layout->addWidget(text);
  layout->addStretch();
}

CLoginBuffer::~CLoginBuffer() {
  if (thread_ == nullptr) return;
  thread_->quit();
  thread_->wait();
  delete worker_;
}

void CLoginBuffer::BeginLogin(const QString& user, const QString& password) {
  if (thread_ == nullptr) {
    thread_ = new QThread(this);
    worker_ = new CLoginThread(account_);
    worker_->moveToThread(thread_);
    connect(this, &CLoginBuffer::signalBeginLogin, worker_,
            [worker = worker_](QString u, QString p) { worker->slotBeginToLogin(u, p, QString(), QString()); });
    connect(worker_, &CLoginThread::signalloginSuccess, this, &CLoginBuffer::signalLoginSuccess);
    connect(worker_, &CLoginThread::signalloginFail, this, [this](int code, QString) { emit signalLoginFail(code); });
  }
  if (!thread_->isRunning()) thread_->start(QThread::InheritPriority);
  emit signalBeginLogin(user, password);
}
