#include "SkinFramework.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "IniAccount.h"
#include "StoredFile.h"
#include "TellOnce.h"

namespace velto::ui {

QString FindFileIgnoringCase(const QString& folder, const QString& name) {
  QDir dir(folder);
  if (dir.exists(name)) return dir.filePath(name);
  const QStringList entries = dir.entryList(QDir::Files | QDir::Hidden | QDir::System);
  for (const QString& entry : entries)
    if (entry.compare(name, Qt::CaseInsensitive) == 0) return dir.filePath(entry);
  return dir.filePath(name);
}

namespace {

// A look is applied again at every change of skin or style (three times as a window starts), and
// each time its files are read again: a file that cannot be read is told once per run for each
// reason, not once per look applied.
velto::TellOnce g_told;

std::string ReadLookFile(const QString& path) {
  velto::StoredRead read = velto::ReadStoredFile(path.toStdString(), velto::StoredKind::LookFile);
  if (read.status == velto::StoredRead::Unreadable && g_told.First(path.toStdString(), read.reason))
    std::fprintf(stderr, "%s cannot be read (%s); the look goes without it.\n", path.toLocal8Bit().constData(),
                 read.reason.c_str());
  return read.ok() ? std::move(read.data) : std::string();
}

}  // namespace

QString LoadSkinStyleSheet(const QString& skinPath, const QString& schemeName) {
  const std::string skin = ReadLookFile(skinPath);
  if (skin.empty()) return {};
  QString sheet = QString::fromStdString(skin);
  const std::string scheme = ReadLookFile(FindFileIgnoringCase(QFileInfo(skinPath).absolutePath(), schemeName));
  // Longer names first, so that @HighlightBorder is not taken for @Highlight followed by "Border".
  std::vector<std::string> keys = velto::ini::Keys(scheme, "Colors");
  std::stable_sort(keys.begin(), keys.end(), [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (const std::string& key : keys)
    sheet.replace('@' + QString::fromStdString(key),
                  QString::fromStdString(velto::ini::GetValue(scheme, "Colors", key).value_or("")));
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
