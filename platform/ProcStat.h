#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// The status line the kernel keeps for a process or one of its threads (/proc/PID/stat,
// /proc/PID/task/TID/stat), as fields. The process name (field 2) may hold blanks and
// parentheses, so the fields are counted from the last ')': the list starts at field 3 (the
// state), so field n of the line is at index n - 3. Empty when the file cannot be read.
namespace ProcStat {

QList<QByteArray> FieldsFrom3(const QString& path);

// The field at number (as the kernel's documentation counts them, from 1); empty when the
// line has no such field.
QByteArray Field(const QList<QByteArray>& fieldsFrom3, int number);

}  // namespace ProcStat
