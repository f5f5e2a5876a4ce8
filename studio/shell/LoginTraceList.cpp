#include "LoginTraceList.h"

#include <QDomDocument>
#include <QFile>
#include <QTextStream>

#include <utility>

#include "PrivateDir.h"

LoginTraceList::LoginTraceList() = default;

void LoginTraceList::Load(const QString& folder) {
  shell::MakePrivateDir(folder);
  filePath_ = folder + "/LoginTrace.xml";
  Read();
}

void LoginTraceList::Read() {
  QFile file(filePath_);
  if (!file.open(QIODevice::ReadOnly)) return;
  QTextStream in(&file);
  in.setCodec("UTF-8");
  const QString text = in.readAll();
  file.close();

  // A damaged document adds nothing, not even the names before the damage.
  QDomDocument doc;
  if (!doc.setContent(text) || doc.isNull()) return;
  const QDomNodeList users = doc.documentElement().elementsByTagName("User");
  for (int i = 0; i < users.count(); ++i) names_.append(users.at(i).toElement().attribute("name"));
}

int LoginTraceList::Save() {
  if (names_.isEmpty()) return 0;
  QDomDocument doc;
  doc.appendChild(doc.createProcessingInstruction("xml", "version=\"1.0\" encoding=\"UTF-8\""));
  QDomElement root = doc.createElement("Users");
  doc.appendChild(root);
  for (const QString& name : names_) {
    QDomElement user = doc.createElement("User");
    user.setAttribute("name", name);
    root.appendChild(user);
  }

  // The history names this user's accounts: owner-only, and replaced whole
  // so a full disk leaves the previous history readable.
  if (!shell::SaveFileAtomically(filePath_, doc.toString(1).toUtf8())) {
    shell::LogError(QString("LoginTrace: cannot write %1").arg(filePath_));
    return -1;
  }
  return 0;
}

void LoginTraceList::AddUser(const QString& name) {
  const int found = names_.indexOf(name);
  if (found < 0) names_.prepend(name);
  else if (found > 0) std::swap(names_[0], names_[found]);
}

int LoginTraceList::GetCount() const { return names_.size(); }

QString LoginTraceList::GetUser(int index) const { return names_.value(index); }
