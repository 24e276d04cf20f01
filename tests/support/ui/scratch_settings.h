#pragma once

#include <QDir>
#include <QSettings>
#include <QTemporaryDir>

namespace ferrule::testing {

// While it lives, the program's settings (QSettings in the user's scope, native and INI format) are
// kept in a fresh folder of their own, under $FERRULE_TEST_TMP when the build sets it, so a test
// neither reads nor changes the user's real settings. One at a time.
class ScratchSettings {
 public:
  ScratchSettings() : m_dir(pattern()) {
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_dir.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_dir.path());
  }
  ScratchSettings(const ScratchSettings&) = delete;
  ScratchSettings& operator=(const ScratchSettings&) = delete;

  QString folder() const { return m_dir.path(); }

 private:
  static QString pattern() {
    const QString base = qEnvironmentVariable("FERRULE_TEST_TMP", QDir::tempPath());
    QDir().mkpath(base);
    return QDir(base).filePath(QStringLiteral("settings-XXXXXX"));
  }

  QTemporaryDir m_dir;
};

}  // namespace ferrule::testing
