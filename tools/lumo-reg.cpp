// lumo-reg: query and change the settings store from the command line.
//
//   lumo-reg query  KEY [/v NAME]
//   lumo-reg add    KEY /v NAME [/t REG_DWORD|REG_SZ|REG_EXPAND_SZ|REG_BINARY] [/d DATA] [/f]
//   lumo-reg delete KEY [/v NAME] [/f]
//
// KEY starts with its hive: HKCU\... or HKLM\... (or the long names HKEY_CURRENT_USER,
// HKEY_LOCAL_MACHINE). Without /f, overwriting or deleting asks for confirmation on
// standard input. Exit status 0 on success, 1 on failure or refusal, 2 for a wrong command
// line; --help and --version answer with status 0.

#include "platform/ProgramInfo.h"
#include "platform/SettingsStore.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <iostream>
#include <optional>
#include <string>

using namespace SettingsStore;

namespace {

void out(const QString& text)
{
    std::fputs((text + QLatin1Char('\n')).toUtf8().constData(), stdout);
}
void err(const QString& text)
{
    std::fputs((text + QLatin1Char('\n')).toUtf8().constData(), stderr);
}

// Prints the message to standard error with an "ERROR: " prefix and returns 1, so callers can end
// with `return fail(...)` and give exit status 1 for a failed or refused operation.
int fail(const QString& text)
{
    err(QStringLiteral("ERROR: ") + text);
    return 1;
}

// Used both for the short message on a wrong command line and as the first lines of Help, so the
// two never drift apart.
const QString Usage = QStringLiteral(
    "Usage: lumo-reg query KEY [/v NAME]\n"
    "  or:  lumo-reg add KEY /v NAME [/t REG_DWORD|REG_SZ|REG_EXPAND_SZ|REG_BINARY] [/d DATA] [/f]\n"
    "  or:  lumo-reg delete KEY [/v NAME] [/f]\n");

// The help as it prints, line for line.
// clang-format off
const QString Help = Usage + QStringLiteral(
    "Reads and writes the player's settings store. KEY is HKCU\\path (the user's settings)\n"
    "or HKLM\\path (the machine's), e.g. \"HKCU\\System\\MIDI Mapper\".\n"
    "\n"
    "  query        print the key's values and sub-keys, or one value with /v\n"
    "  add          store a value, creating the key where it is missing; asks before\n"
    "               replacing a value unless /f is given\n"
    "  delete       delete one value with /v, else the key with everything below it; asks\n"
    "               first unless /f is given\n"
    "  /v NAME      the value's name\n"
    "  /t TYPE      the value's type (REG_SZ when not given)\n"
    "  /d DATA      the value's data\n"
    "  /f           do not ask\n"
    "  --help       show this help and exit\n"
    "  --version    show the version and exit\n"
    "\n"
    "Exit status: 0 on success, 1 when the operation fails, 2 for a wrong command line.\n");
// clang-format on

int usage()
{
    // Its result becomes main's exit status for a wrong command line.
    return ProgramInfo::UsageError(QStringLiteral("lumo-reg"), Usage);
}

// The parsed form of the KEY argument: the hive as a store handle, its long name for printed
// output, and the rest of the path.
struct KeyName {
    Key hive = 0;
    QString hiveName;  // long form, for output
    QString path;      // below the hive, without leading "\"
};

// Only the hive part is compared without regard to case; the path keeps its case. For example,
// "hkcu\Software\" gives CurrentUser with the path "Software", and "HKLM" alone gives an empty
// path, meaning the hive itself. Any other head gives nullopt.
std::optional<KeyName> parseKey(const QString& text)
{
    const qsizetype slash = text.indexOf(QLatin1Char('\\'));
    const QString head = (slash < 0 ? text : text.left(slash)).toUpper();
    KeyName k;
    if (head == QStringLiteral("HKCU") || head == QStringLiteral("HKEY_CURRENT_USER")) {
        k.hive = CurrentUser;
        k.hiveName = QStringLiteral("HKEY_CURRENT_USER");
    } else if (head == QStringLiteral("HKLM") || head == QStringLiteral("HKEY_LOCAL_MACHINE")) {
        k.hive = LocalMachine;
        k.hiveName = QStringLiteral("HKEY_LOCAL_MACHINE");
    } else {
        return std::nullopt;
    }
    k.path = slash < 0 ? QString() : text.mid(slash + 1);
    // Stripping trailing backslashes lets "HKCU\" mean the hive itself, which is an empty path,
    // and keeps fullName from printing a doubled separator.
    while (k.path.endsWith(QLatin1Char('\\')))
        k.path.chop(1);
    return k;
}

QString fullName(const KeyName& k)
{
    // An empty path prints as the bare hive name, e.g. "HKEY_CURRENT_USER".
    return k.path.isEmpty() ? k.hiveName : k.hiveName + QLatin1Char('\\') + k.path;
}

QString typeName(ValueType t)
{
    switch (t) {
    case ValueType::None: return QStringLiteral("REG_NONE");
    case ValueType::String: return QStringLiteral("REG_SZ");
    case ValueType::ExpandString: return QStringLiteral("REG_EXPAND_SZ");
    case ValueType::Binary: return QStringLiteral("REG_BINARY");
    case ValueType::DWord: return QStringLiteral("REG_DWORD");
    }
    // A type outside the known five is still listed, with its number shown in the name.
    return QStringLiteral("REG_UNKNOWN(%1)").arg(std::uint32_t(t));
}

QString formatData(ValueType t, const QByteArray& data)
{
    switch (t) {
    case ValueType::String:
    case ValueType::ExpandString: return decodeString(data);
    // QString::number with base 16 writes lowercase digits, so 255 prints as "0xff".
    case ValueType::DWord: return QStringLiteral("0x") + QString::number(decodeDWord(data), 16);
    // Binary, REG_NONE and unknown types print as uppercase hex with no separators; the bytes 0x01
    // 0xab print as "01AB".
    default: return QString::fromLatin1(data.toHex().toUpper());
    }
}

void printValue(const QString& name, ValueType t, const QByteArray& data)
{
    // The empty value name is shown as "(Default)", and the columns are separated by four spaces.
    out(QStringLiteral("    %1    %2    %3")
            .arg(name.isEmpty() ? QStringLiteral("(Default)") : name, typeName(t), formatData(t, data)));
}

bool confirm(const QString& question)
{
    std::fputs((question + QStringLiteral(" (Yes/No)? ")).toUtf8().constData(), stdout);
    // Flushing makes the prompt appear before the read blocks on standard input.
    std::fflush(stdout);
    std::string answer;
    // End of input or a read error counts as No, so a run with no input refuses instead of
    // changing anything.
    if (!std::getline(std::cin, answer))
        return false;
    const QString a = QString::fromStdString(answer).trimmed().toLower();
    // Surrounding whitespace is ignored and case does not matter; only "y" and "yes" count as Yes.
    return a == QStringLiteral("y") || a == QStringLiteral("yes");
}

// Options after KEY: /v NAME, /t TYPE, /d DATA, /f.
struct Options {
    std::optional<QString> value;
    std::optional<QString> type;
    std::optional<QString> data;
    bool force = false;
};

// Option names are matched without regard to case, and their values are kept as given. A repeated
// option overwrites the earlier one. A missing value or an unknown token gives nullopt, which main
// turns into a usage error.
std::optional<Options> parseOptions(const QStringList& args, qsizetype from)
{
    Options o;
    for (qsizetype i = from; i < args.size(); ++i) {
        const QString a = args[i].toLower();
        auto next = [&]() -> std::optional<QString> {
            if (i + 1 >= args.size())
                return std::nullopt;
            // Pre-incrementing i here makes the for loop skip the consumed value.
            return args[++i];
        };
        if (a == QStringLiteral("/f")) {
            o.force = true;
        } else if (a == QStringLiteral("/v")) {
            if (!(o.value = next()))
                return std::nullopt;
        } else if (a == QStringLiteral("/t")) {
            if (!(o.type = next()))
                return std::nullopt;
        } else if (a == QStringLiteral("/d")) {
            if (!(o.data = next()))
                return std::nullopt;
        } else {
            return std::nullopt;
        }
    }
    return o;
}

int query(const KeyName& name, const Options& o)
{
    Key k = 0;
    // The key is opened for reading only, so query works where the user may not write.
    if (Status st = openKey(name.hive, name.path, Access::Read, &k); st != Status::Success)
        return fail(statusText(st));
    out(fullName(name));
    if (o.value) {
        ValueType t{};
        QByteArray data;
        const Status st = queryValue(k, *o.value, &t, &data);
        if (st != Status::Success) {
            // The handle is closed before returning on each path.
            closeKey(k);
            return fail(statusText(st));
        }
        printValue(*o.value, t, data);
    } else {
        // Indices count up from 0 until the first status that is not Success, so any error ends
        // the listing just as the end of the values does.
        for (std::uint32_t i = 0;; ++i) {
            QString vname;
            ValueType t{};
            QByteArray data;
            if (enumValue(k, i, &vname, &t, &data) != Status::Success)
                break;
            printValue(vname, t, data);
        }
        // A blank line separates the values from the sub-key names.
        out(QString());
        for (std::uint32_t i = 0;; ++i) {
            QString sub;
            if (enumKey(k, i, &sub) != Status::Success)
                break;
            out(fullName(name) + QLatin1Char('\\') + sub);
        }
    }
    closeKey(k);
    return 0;
}

int add(const KeyName& name, const Options& o)
{
    // Without /v there is no value to store, which is a command-line error with status 2, not a
    // failure.
    if (!o.value)
        return usage();
    // The type defaults to REG_SZ, and its name is matched without regard to case.
    const QString typeText = o.type.value_or(QStringLiteral("REG_SZ")).toUpper();
    const QString dataText = o.data.value_or(QString());
    ValueType type;
    QByteArray data;
    if (typeText == QStringLiteral("REG_SZ") || typeText == QStringLiteral("REG_EXPAND_SZ")) {
        type = typeText == QStringLiteral("REG_SZ") ? ValueType::String : ValueType::ExpandString;
        data = encodeString(dataText);
    } else if (typeText == QStringLiteral("REG_DWORD")) {
        // Decimal, or hexadecimal with 0x; the full unsigned 32-bit range.
        bool ok = false;
        // "0x1F" gives 31. "4294967296" parses but exceeds 0xFFFFFFFF and is rejected. Empty data
        // fails to parse, so REG_DWORD needs /d.
        const qulonglong v = dataText.startsWith(QStringLiteral("0x"), Qt::CaseInsensitive)
                                 ? dataText.mid(2).toULongLong(&ok, 16)
                                 : dataText.toULongLong(&ok, 10);
        if (!ok || v > 0xFFFFFFFFull)
            return fail(QStringLiteral("Invalid REG_DWORD data: %1").arg(dataText));
        type = ValueType::DWord;
        data = encodeDWord(std::uint32_t(v));
    } else if (typeText == QStringLiteral("REG_BINARY")) {
        const QByteArray hex = dataText.toLatin1();
        // Decoding the hex and re-encoding it must give back the lowercased input, so any
        // character that is not a hex digit is rejected. Empty data passes and stores an empty
        // value.
        if (hex.size() % 2 != 0 || QByteArray::fromHex(hex).toHex() != hex.toLower())
            return fail(QStringLiteral("Invalid REG_BINARY data: %1").arg(dataText));
        type = ValueType::Binary;
        data = QByteArray::fromHex(hex);
    } else {
        return fail(QStringLiteral("Invalid type: %1").arg(typeText));
    }

    Key k = 0;
    // The key is created before the overwrite question, so a newly created key stays even when the
    // answer is No.
    if (Status st = createKey(name.hive, name.path, Access::AllAccess, &k); st != Status::Success)
        return fail(statusText(st));
    // The question is asked only when the value already exists and /f was not given.
    if (!o.force && queryValueInfo(k, *o.value, nullptr, nullptr) == Status::Success
        && !confirm(QStringLiteral("Value %1 exists, overwrite").arg(*o.value))) {
        closeKey(k);
        out(QStringLiteral("The operation was cancelled."));
        return 1;
    }
    const Status st = setValue(k, *o.value, type, data);
    // The handle is closed before the result is checked, so it is released on both outcomes.
    closeKey(k);
    if (st != Status::Success)
        return fail(statusText(st));
    out(QStringLiteral("The operation completed successfully."));
    return 0;
}

int remove(const KeyName& name, const Options& o)
{
    if (o.value) {
        Key k = 0;
        if (Status st = openKey(name.hive, name.path, Access::AllAccess, &k); st != Status::Success)
            return fail(statusText(st));
        // The question comes before any check that the value exists; deleteValue then reports a
        // missing value.
        if (!o.force && !confirm(QStringLiteral("Delete the registry value %1").arg(*o.value))) {
            closeKey(k);
            out(QStringLiteral("The operation was cancelled."));
            return 1;
        }
        const Status st = deleteValue(k, *o.value);
        closeKey(k);
        if (st != Status::Success)
            return fail(statusText(st));
    } else {
        // An empty path means the hive itself, which is refused here whether or not /f is given.
        if (name.path.isEmpty())
            return fail(QStringLiteral("A whole hive cannot be deleted."));
        if (!o.force && !confirm(QStringLiteral("Permanently delete the registry key %1").arg(fullName(name)))) {
            out(QStringLiteral("The operation was cancelled."));
            return 1;
        }
        // deleteTree works from the hive and path, so no handle is opened for the key.
        if (Status st = deleteTree(name.hive, name.path); st != Status::Success)
            return fail(statusText(st));
    }
    out(QStringLiteral("The operation completed successfully."));
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    if (!args.isEmpty()) {
        // Only the first argument is checked for --help and --version.
        if (const std::optional<int> status = ProgramInfo::Answer(QStringLiteral("lumo-reg"), args[0], Help))
            return *status;
    }
    // Both a command and a KEY are needed.
    if (args.size() < 2)
        return usage();
    const QString command = args[0].toLower();
    // The key is checked before the command, so a bad key is reported as a failure even when the
    // command is unknown.
    const std::optional<KeyName> key = parseKey(args[1]);
    if (!key)
        return fail(QStringLiteral("Invalid key name: %1 (use HKCU\\... or HKLM\\...)").arg(args[1]));
    // Options start after the command and the key, at index 2.
    const std::optional<Options> options = parseOptions(args, 2);
    if (!options)
        return usage();
    // query returns before the machine hive is made writable, since reading needs no write access.
    if (command == QStringLiteral("query"))
        return query(*key, *options);
    // The machine's settings are this tool's to change, where the user may write them; the
    // player itself only reads them.
    setHiveAccess(Hive::Machine, HiveAccess::Writable);
    if (command == QStringLiteral("add"))
        return add(*key, *options);
    if (command == QStringLiteral("delete"))
        return remove(*key, *options);
    // An unknown command is a usage error, and it is only noticed after the key and options were
    // accepted.
    return usage();
}
