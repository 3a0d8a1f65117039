/*
 * Each call reads LUMO_MIDI_MAPPER before the settings store, so a value given for the run hides
 * the stored one without a key being opened.
 */
#include "platform/MidiMapperSettings.h"

#include "platform/SettingsStore.h"

#include <QStringList>

std::optional<QString> MidiMapperRunValue(const QString& name)
{
    const QString entries = qEnvironmentVariable("LUMO_MIDI_MAPPER");
    for (const QString& entry : entries.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const qsizetype equals = entry.indexOf(QLatin1Char('='));
        // equals > 0 skips entries with no name; the name is trimmed, the value is not, and the
        // first match wins: "Device=a;device=b" gives a.
        if (equals > 0 && entry.left(equals).trimmed().compare(name, Qt::CaseInsensitive) == 0)
            return entry.mid(equals + 1);
    }
    return std::nullopt;
}

QString MidiMapperStoreSettings::Value(const QString& name) const
{
    if (const std::optional<QString> given = MidiMapperRunValue(name))
        return *given;
    using namespace SettingsStore;
    Key key = 0;
    if (openKey(CurrentUser, QStringLiteral("System\\MIDI Mapper"), Access::Read, &key) != Status::Success)
        return QString();
    ValueType type{};
    QByteArray data;
    const Status st = queryValue(key, name, &type, &data);
    // Closed before the result is checked, so neither failure path leaves the key open.
    closeKey(key);
    if (st != Status::Success || (type != ValueType::String && type != ValueType::ExpandString))
        return QString();
    return decodeString(data);
}

void UseSettingsStoreForMidiMapper()
{
    MidiMapper::SetSettings(std::make_shared<MidiMapperStoreSettings>());
}
