/*
 * Exercises the TBx controls with events sent synchronously through QApplication::sendEvent, so
 * each expectation is checked right after its event is handled. TBxEdit filters typed, pasted and
 * input-method text by its CharType, and IntValue parses decimal and hexadecimal text or throws.
 * TBxGroupBox records an Enabled change while loading, applies it in Loaded and later re-enables
 * only the children it disabled itself. TBxBrowseFolder normalises its folder, and TBxBrowseButton
 * fills its edit from a folder chooser or a file dialog. The fixture installs a fake chooser in
 * SetUp and removes it in TearDown.
 */
#include "foundation/TBxCtrl.h"
#include "foundation/TbxShell.h"

#include "platform/Exception.h"

#include "common/TestEnv.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

void type(QWidget* w, const QString& text)
{
    for (QChar c : text) {
        // Key code 0 with only the text set reaches the edit as a typed character; no release is
        // sent.
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(w, &press);
    }
}

void pasteByKey(QWidget* w)
{
    // A Ctrl+V press as a keyboard delivers it, which the line edit handles as Paste from the
    // clipboard.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier, QStringLiteral("\x16"));
    QApplication::sendEvent(w, &press);
}

TEST(EditTest, TypedCharactersAreFilteredByCharType)
{
    // ctNumber keeps only digits, so "-1.5" becomes "15"; ctNormal keeps everything.
    const struct {
        TBxEditCharType charType;
        const char* typed;
        const char* result;
    } rows[] = {
        {ctNumber, "8a0", "80"},       {ctNumber, "-1.5", "15"},      {ctNormal, "Ab-1", "Ab-1"},
        {ctUpperCase, "abC1", "ABC1"}, {ctLowerCase, "AbC1", "abc1"},
    };
    for (const auto& row : rows) {
        TBxEdit edit;
        edit.SetCharType(row.charType);
        type(&edit, QString::fromLatin1(row.typed));
        EXPECT_EQ(edit.text(), QString::fromLatin1(row.result)) << row.typed;
    }

    // Program-set text is taken as it is; a changed CharType keeps the text and filters
    // further typing.
    TBxEdit edit;
    edit.SetCharType(ctNumber);
    // Text set by the program bypasses the filter.
    edit.setText(QStringLiteral("8a0"));
    EXPECT_EQ(edit.text(), QStringLiteral("8a0"));
    edit.SetCharType(ctUpperCase);
    type(&edit, QStringLiteral("x"));
    EXPECT_EQ(edit.text(), QStringLiteral("8a0X"));

    // Alignment is kept as given and shown as Qt::AlignRight, with the text untouched.
    edit.SetAlignment(taRightJustify);
    EXPECT_EQ(edit.Alignment(), taRightJustify);
    EXPECT_TRUE(edit.alignment() & Qt::AlignRight);
    EXPECT_EQ(edit.text(), QStringLiteral("8a0X"));
}

// Text that arrives other than by key presses is filtered as well: a Japanese input method
// commits full-width characters, and a paste brings whatever the clipboard holds. Only the
// inserted part is filtered; the text around it stays.
TEST(EditTest, PastedAndInputMethodTextIsFilteredByCharType)
{
    // Sends a commit as an input method would, with no preedit text.
    const auto commit = [](QWidget* w, const QString& text) {
        QInputMethodEvent event;
        event.setCommitString(text);
        QApplication::sendEvent(w, &event);
    };
    // E.g. ctNumber: "80" plus the pasted "8a0" filtered to "80" gives "8080", and the full-width
    // "８ａ" adds nothing, so only ASCII digits pass; ctUpperCase turns "ｅf" into "ＥF".
    const struct {
        TBxEditCharType charType;
        const char* before;
        const char* pasted;
        const char* committed;
        const char* result;
    } rows[] = {
        {ctNumber, "80", "8a0", "８ａ", "8080"},     {ctNumber, "x1", "", "12", "x112"},
        {ctUpperCase, "ab", "cd", "ｅf", "abCDＥF"},  // what the edit held stays as it was
        {ctLowerCase, "AB", "CD", "E", "ABcde"},     {ctNormal, "", "8a", "８ａ", "8a８ａ"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.result);
        TBxEdit edit;
        edit.SetCharType(row.charType);
        edit.setText(QString::fromUtf8(row.before));
        edit.setAttribute(Qt::WA_InputMethodEnabled);
        QApplication::clipboard()->setText(QString::fromUtf8(row.pasted));
        // Rows with nothing to paste skip the paste, so only the commit is tried.
        if (*row.pasted)
            pasteByKey(&edit);
        commit(&edit, QString::fromUtf8(row.committed));
        EXPECT_EQ(edit.text(), QString::fromUtf8(row.result));
    }

    // The cursor stays after what was inserted.
    TBxEdit edit;
    edit.SetCharType(ctNumber);
    edit.setText(QStringLiteral("1299"));
    // The cursor sits between "12" and "99"; "3-4" filters to "34", giving "123499" with the
    // cursor at 2 + 2 = 4.
    edit.setCursorPosition(2);
    QApplication::clipboard()->setText(QStringLiteral("3-4"));
    pasteByKey(&edit);
    EXPECT_EQ(edit.text(), QStringLiteral("123499"));
    EXPECT_EQ(edit.cursorPosition(), 4);
}

TEST(EditTest, IntValue)
{
    // Leading spaces, "$" and "0x" hexadecimal are accepted and "$FFFFFFFF" wraps to -1; decimal
    // 2147483648, a trailing space, empty text or a lone "-" throw.
    const struct {
        const char* text;
        std::optional<int> value;
    } rows[] = {
        {"80", 80},
        {"-12", -12},
        {"  7", 7},
        {"$1F", 31},
        {"0x10", 16},
        {"$FFFFFFFF", -1},
        {"2147483647", 2147483647},
        {"2147483648", std::nullopt},
        {"80x", std::nullopt},
        {"", std::nullopt},
        {"7 ", std::nullopt},
        {"-", std::nullopt},
    };
    for (const auto& row : rows) {
        TBxEdit edit;
        edit.setText(QString::fromLatin1(row.text));
        if (row.value) {
            EXPECT_EQ(edit.IntValue(), *row.value) << row.text;
            continue;
        }
        // A rejected text throws an Exception whose message quotes the text.
        try {
            edit.IntValue();
            ADD_FAILURE() << "no exception for " << row.text;
        } catch (const Exception& e) {
            EXPECT_EQ(e.message(), QStringLiteral("''%1'' は整数ではありません").arg(QString::fromLatin1(row.text)));
        }
    }
}

TEST(GroupBoxTest, ReenablesExactlyWhatItDisabled)
{
    QWidget window;
    TBxGroupBox group(&window);
    group.BeginLoading();
    auto* a = new QLabel(QStringLiteral("a"), &group);
    auto* b = new QLabel(QStringLiteral("b"), &group);
    auto* own = new QLabel(QStringLiteral("own"), &group);
    a->setObjectName(QStringLiteral("Same"));
    own->setObjectName(QStringLiteral("same"));  // a name shared with another child
    own->setEnabled(false);
    // While loading the change is only recorded; Loaded applies it, disabling a and b but leaving
    // own, already disabled, out of DisabledChildren.
    group.SetEnabled(false);
    EXPECT_TRUE(group.isEnabled());  // only recorded while loading
    EXPECT_FALSE(group.PendingEnabled());
    group.Loaded();
    EXPECT_FALSE(group.Enabled());
    EXPECT_FALSE(a->isEnabled());
    EXPECT_FALSE(b->isEnabled());
    EXPECT_EQ(group.DisabledChildren(), (QList<QWidget*>{a, b}));

    group.SetEnabled(true);
    EXPECT_TRUE(a->isEnabled());
    EXPECT_TRUE(b->isEnabled());
    EXPECT_FALSE(own->isEnabled());  // disabled on its own before: stays disabled

    // A group box whose description does not mention Enabled stays enabled.
    TBxGroupBox plain(&window);
    // Loaded without a recorded SetEnabled leaves the box enabled.
    plain.BeginLoading();
    plain.Loaded();
    EXPECT_TRUE(plain.Enabled());
}

TEST(BrowseFolderTest, FolderKeepsNoTrailingSeparator)
{
    // A trailing separator is added and doubled ones collapsed, e.g. "/a//" becomes "/a/"; empty
    // stays empty.
    const struct {
        const char* set;
        const char* read;
    } rows[] = {
        {"/data/", "/data/"}, {"/data", "/data/"}, {"", ""}, {"/", "/"}, {"/a//", "/a/"},
    };
    for (const auto& row : rows) {
        TBxBrowseFolder f;
        f.SetFolder(QString::fromLatin1(row.set));
        EXPECT_EQ(f.Folder(), QString::fromLatin1(row.read)) << row.set;
    }
    EXPECT_EQ(TBxBrowseFolder().Title, QStringLiteral("フォルダを選択して下さい"));
}

// The chooser that the browse tests answer with, and what it was opened with.
QString lastStart;
// Empty means the chooser was cancelled.
QString nextChoice;
// Records the start folder and answers with nextChoice.
QString fakeChooser(QWidget*, const QString&, const QString& start)
{
    lastStart = start;
    return nextChoice;
}

class BrowseButtonTest : public ::testing::Test {
protected:
    // Installed per test and removed after it, so later code gets the real chooser.
    void SetUp() override { TBxBrowseFolder::SetChooserForTesting(&fakeChooser); }
    void TearDown() override { TBxBrowseFolder::SetChooserForTesting(nullptr); }

    QWidget window;
    // Both are children of window and deleted with it.
    QLineEdit* edit = new QLineEdit(&window);
    TBxBrowseButton* button = new TBxBrowseButton(&window);
    QStringList calls;

    // Hooks the click events so calls logs "before" and "after:" with the executed flag, in order.
    void record()
    {
        button->OnBeforeClick = [this](QObject*) { calls << QStringLiteral("before"); };
        button->OnAfterClick = [this](QObject*, bool executed) {
            calls << (executed ? QStringLiteral("after:true") : QStringLiteral("after:false"));
        };
    }
};

TEST_F(BrowseButtonTest, ShapeAndFixedClickHandler)
{
    EXPECT_EQ(button->size(), QSize(14, 20));
    EXPECT_EQ(button->text(), QStringLiteral("..."));
    record();
    bool replaced = false;
    button->SetOnClick([&](QObject*) { replaced = true; });
    button->click();  // no Edit: only OnBeforeClick
    EXPECT_FALSE(replaced);
    EXPECT_EQ(calls, QStringList{QStringLiteral("before")});
    // Each "label|patterns" pair becomes "label (patterns)" with ';' turned into spaces, e.g.
    // "All|*.a;*.b" gives "All (*.a *.b)".
    EXPECT_EQ(TBxBrowseButton::NameFiltersFromFilter(QStringLiteral("ZIPファイル(*.zip)|*.zip|All|*.a;*.b")),
              (QStringList{QStringLiteral("ZIPファイル(*.zip) (*.zip)"), QStringLiteral("All (*.a *.b)")}));
}

TEST_F(BrowseButtonTest, FolderChoiceFillsTheEdit)
{
    const QString data = TestEnv::makeDir(QStringLiteral("Data"));
    const QString temp = TestEnv::makeDir(QStringLiteral("Temp"));
    button->SetEdit(edit);
    button->SetBrowseType(bbFolder);
    record();
    edit->setText(data + QLatin1Char('/'));
    int changes = 0;
    QObject::connect(edit, &QLineEdit::textEdited, [&] { ++changes; });
    nextChoice = temp;
    button->click();
    // The chooser starts at the edit's folder without its trailing '/', and the chosen folder
    // comes back with one.
    EXPECT_EQ(lastStart, data);
    EXPECT_EQ(edit->text(), temp + QLatin1Char('/'));
    EXPECT_EQ(changes, 1);  // as if typed
    nextChoice.clear();     // cancelled
    button->click();
    EXPECT_EQ(edit->text(), temp + QLatin1Char('/'));
    EXPECT_EQ(calls, (QStringList{QStringLiteral("before"), QStringLiteral("after:true"), QStringLiteral("before"),
                                  QStringLiteral("after:false")}));
}

TEST_F(BrowseButtonTest, OpenDialogStartsAtTheEditsFileAndCancelKeepsIt)
{
    const QString dir = TestEnv::makeDir(QStringLiteral("a"));
    const QString file = dir + QStringLiteral("/b.zip");
    // The file must exist for the dialog to preselect it.
    QFile(file).open(QIODevice::WriteOnly);
    QFileDialog dialog;
    // A non-native dialog runs inside Qt, so the single-shot callbacks can read and close it.
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    button->SetDialog(&dialog);
    button->SetEdit(edit);
    button->Filter = QStringLiteral("ZIPファイル(*.zip)|*.zip");
    record();
    edit->setText(file);
    QStringList seen;
    // Fires inside the dialog's modal loop started by click, records the selection and filters,
    // then rejects.
    QTimer::singleShot(0, [&] {
        seen = dialog.selectedFiles();
        seen << dialog.nameFilters();
        dialog.reject();
    });
    button->click();
    EXPECT_EQ(seen, (QStringList{file, QStringLiteral("ZIPファイル(*.zip) (*.zip)")}));
    EXPECT_EQ(edit->text(), file);
    EXPECT_EQ(calls, (QStringList{QStringLiteral("before"), QStringLiteral("after:false")}));

    // Confirming the proposed file puts it into the edit as typed text.
    int edits = 0;
    QObject::connect(edit, &QLineEdit::textEdited, [&] { ++edits; });
    // Accept is invoked by name as a slot, from inside the modal loop.
    QTimer::singleShot(0, [&] { QMetaObject::invokeMethod(&dialog, "accept"); });
    button->click();
    EXPECT_EQ(edit->text(), file);
    EXPECT_EQ(edits, 1);
    EXPECT_EQ(calls.last(), QStringLiteral("after:true"));
}

TEST_F(BrowseButtonTest, DialogProperty)
{
    QFileDialog save;
    save.setAcceptMode(QFileDialog::AcceptSave);
    button->SetDialog(&save);
    EXPECT_EQ(button->Dialog(), &save);
    // A null object and a widget that is no file dialog both throw and leave the previous dialog
    // set.
    for (QObject* wrong : {static_cast<QObject*>(nullptr), static_cast<QObject*>(&window)}) {
        try {
            button->SetDialog(wrong);
            ADD_FAILURE() << "no exception";
        } catch (const Exception& e) {
            EXPECT_EQ(e.message(),
                      QStringLiteral("TOpenDialogまたはTSaveDialogかその派生オブジェクトを指定して下さい"));
        }
        EXPECT_EQ(button->Dialog(), &save);
    }
    // Switching to folder browsing clears the dialog.
    button->SetBrowseType(bbFolder);
    EXPECT_EQ(button->Dialog(), nullptr);
}

}  // namespace
