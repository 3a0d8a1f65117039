/*
 * Splits a kernel stat line into the fields after the process name, and looks fields up by the
 * kernel's own numbering.
 */
#include "ProcStat.h"

#include <QFile>

namespace ProcStat {

QList<QByteArray> FieldsFrom3(const QString& path)
{
    QFile stat(path);
    if (!stat.open(QIODevice::ReadOnly))
        return {};
    const QByteArray text = stat.read(4096);
    const qsizetype close = text.lastIndexOf(')');
    if (close < 0)
        return {};
    // For "7 (a b) S 1", close + 2 skips ") ", leaving the fields "S" and "1".
    return text.mid(close + 2).trimmed().split(' ');
}

QByteArray Field(const QList<QByteArray>& fieldsFrom3, int number)
{
    const qsizetype index = number - 3;
    return index >= 0 && index < fieldsFrom3.size() ? fieldsFrom3[index] : QByteArray();
}

}  // namespace ProcStat
