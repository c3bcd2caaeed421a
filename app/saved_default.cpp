/*
 * Keeps two register bytes as text in an INI group picked at construction. Load tells three
 * outcomes apart: a pair, nothing saved (nullopt with an empty error) and an unusable file
 * (nullopt with the error set). Save makes the folder, sets both keys and syncs before it looks at
 * the status, so its result covers the write to disk.
 */
#include "app/saved_default.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QString>

namespace kelvaro {

namespace {

constexpr const char* kDischargeKey = "DischargeSet";  // 05H
constexpr const char* kChargeKey = "ChargeSet";        // 06H

// A byte as the file keeps it (0 to 255), or nullopt.
std::optional<uint8_t> ByteValue(const QSettings& settings, const char* key) {
    bool ok = false;
    // Base 0 lets the prefix decide: "0x1f" and "31" both give 31. A missing key yields an empty
    // string, which fails the conversion; "256" converts but fails the range check.
    const int value = settings.value(QString::fromLatin1(key)).toString().toInt(&ok, 0);
    if (!ok || value < 0 || value > 255) return std::nullopt;
    return static_cast<uint8_t>(value);
}

}  // namespace

SettingsDefaultStore::SettingsDefaultStore(bool simulatedBoard)
    : group_(simulatedBoard ? "SimulatedBoardDefault" : "BoardDefault") {}

std::string SettingsDefaultStore::SettingsFile() {
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (base.isEmpty()) return {};
    return (base + QStringLiteral("/kelvaro/kelvaro.conf")).toStdString();
}

std::optional<configure::ProtectionBytes> SettingsDefaultStore::Load(std::string& error) {
    error.clear();
    const std::string file = SettingsFile();
    // Nothing saved yet is a normal state, so the error stays empty here.
    if (file.empty() || !QFileInfo::exists(QString::fromStdString(file))) return std::nullopt;
    QSettings settings(QString::fromStdString(file), QSettings::IniFormat);
    if (settings.status() != QSettings::NoError) {
        error = file + " cannot be read";
        return std::nullopt;
    }
    settings.beginGroup(QString::fromStdString(group_));
    const bool hasDischarge = settings.contains(QString::fromLatin1(kDischargeKey));
    const bool hasCharge = settings.contains(QString::fromLatin1(kChargeKey));
    if (!hasDischarge && !hasCharge) return std::nullopt;  // a file without this board's pair
    const std::optional<uint8_t> d = ByteValue(settings, kDischargeKey);
    const std::optional<uint8_t> c = ByteValue(settings, kChargeKey);
    // One key alone, or one bad value, rejects both: half a pair is never returned.
    if (!d || !c) {
        error = file + " holds no pair of register bytes under [" + group_ + "]";
        return std::nullopt;
    }
    return configure::ProtectionBytes{*d, *c};
}

bool SettingsDefaultStore::Save(const configure::ProtectionBytes& bytes, std::string& error) {
    error.clear();
    const std::string file = SettingsFile();
    if (file.empty()) {
        error = "there is no home folder to keep it in";
        return false;
    }
    const QString path = QString::fromStdString(file);
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        error = file + " cannot be written";
        return false;
    }
    QSettings settings(path, QSettings::IniFormat);
    settings.beginGroup(QString::fromStdString(group_));
    // In hex, as the register access panel shows them.
    settings.setValue(QString::fromLatin1(kDischargeKey),
                      QStringLiteral("0x%1").arg(bytes.DischargeSet, 2, 16, QLatin1Char('0')));
    // Padded to two digits: 5 is stored as 0x05, and the prefix makes ByteValue read it back as
    // hexadecimal.
    settings.setValue(QString::fromLatin1(kChargeKey),
                      QStringLiteral("0x%1").arg(bytes.ChargeSet, 2, 16, QLatin1Char('0')));
    settings.endGroup();
    // setValue changes only memory; sync writes the file and updates the status, so an earlier
    // check would miss a failed write.
    settings.sync();
    if (settings.status() != QSettings::NoError) {
        error = file + " cannot be written";
        return false;
    }
    return true;
}

}  // namespace kelvaro
