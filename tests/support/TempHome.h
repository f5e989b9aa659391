#pragma once
// Test fixture: for its lifetime the application's folders live in a fresh
// temporary directory (ORU_HOME points there and the XDG_* overrides are
// cleared); the previous environment is restored on destruction.
#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <optional>
#include <utility>
#include <vector>

class TempHome
{
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome &) = delete;
    TempHome &operator=(const TempHome &) = delete;

    // The temporary directory ORU_HOME points to.
    QString root() const;
    bool isValid() const { return m_dir.isValid(); }

private:
    QTemporaryDir m_dir;
    std::vector<std::pair<QByteArray, std::optional<QByteArray>>> m_saved;
};
