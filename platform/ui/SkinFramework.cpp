#include "SkinFramework.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <algorithm>

namespace velto::ui {

QString FindFileIgnoringCase(const QString& folder, const QString& name) {
  QDir dir(folder);
  if (dir.exists(name)) return dir.filePath(name);
  const QStringList entries = dir.entryList(QDir::Files | QDir::Hidden | QDir::System);
  for (const QString& entry : entries)
    if (entry.compare(name, Qt::CaseInsensitive) == 0) return dir.filePath(entry);
  return dir.filePath(name);
}

QString LoadSkinStyleSheet(const QString& skinPath, const QString& schemeName) {
  QFile file(skinPath);
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return {};
  QString sheet = QString::fromUtf8(file.readAll());
  const QString folder = QFileInfo(skinPath).absolutePath();
  QSettings scheme(FindFileIgnoringCase(folder, schemeName), QSettings::IniFormat);
  scheme.beginGroup(QStringLiteral("Colors"));
  // Longer names first, so that @HighlightBorder is not taken for @Highlight followed by "Border".
  QStringList keys = scheme.childKeys();
  std::sort(keys.begin(), keys.end(), [](const QString& a, const QString& b) { return a.size() > b.size(); });
  for (const QString& key : keys) sheet.replace('@' + key, scheme.value(key).toString());
  return sheet;
}

SkinFramework& SkinFramework::Instance() {
  static SkinFramework framework;
  return framework;
}

bool SkinFramework::LoadSkin(const QString& skinPath, const QString& schemeName) {
  const QFileInfo skin(skinPath);
  const QString sheet = LoadSkinStyleSheet(FindFileIgnoringCase(skin.absolutePath(), skin.fileName()), schemeName);
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) app->setStyleSheet(sheet);
  return !sheet.isEmpty();
}

}  // namespace velto::ui
