#include "platform/MidiMapperSettings.h"

#include "platform/SettingsStore.h"

QString MidiMapperStoreSettings::Value(const QString& name) const
{
    using namespace SettingsStore;
    Key key = 0;
    if (openKey(CurrentUser, QStringLiteral("System\\MIDI Mapper"), Access::Read, &key) != Status::Success)
        return QString();
    ValueType type{};
    QByteArray data;
    const Status st = queryValue(key, name, &type, &data);
    closeKey(key);
    if (st != Status::Success || (type != ValueType::String && type != ValueType::ExpandString))
        return QString();
    return decodeString(data);
}

void UseSettingsStoreForMidiMapper()
{
    MidiMapper::SetSettings(std::make_shared<MidiMapperStoreSettings>());
}
