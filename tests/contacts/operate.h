#pragma once
// What the operator does with the grids and the two dialogs, for scripted runs.
#include "addclients.h"
#include "addfenlei.h"

#include "dbedit.h"
#include "dbgrid.h"
#include "dblookupcombobox.h"

#include <QPushButton>
#include <QToolButton>
#include <QTreeView>
#include <QtTest>

#include <functional>

namespace lumora::test {

using Script = std::function<void(QDialog &)>;

// A click (with `modifiers`) on row `row` of a view.
inline void clickRow(QAbstractItemView *view, int row, Qt::KeyboardModifiers modifiers = {}, int column = 0)
{
    const QRect r = view->visualRect(view->model()->index(row, column));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, modifiers, r.center());
}

inline void doubleClickRow(QAbstractItemView *view, int row)
{
    // A real double-click starts with a press; the view acts only on the row it was pressed on.
    const QRect r = view->visualRect(view->model()->index(row, 0));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, r.center());
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, r.center());
}

// Replaces an edit's text as typing does (select all, then a key per character, Chinese
// ones as the input method hands them over).
inline void typeInto(QLineEdit *edit, const QString &text)
{
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    for (QChar c : text) {
        QTest::sendKeyEvent(QTest::Press, edit, Qt::Key_unknown, QString(c), Qt::NoModifier);
        QTest::sendKeyEvent(QTest::Release, edit, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
}

inline void pressEnter(QWidget *w)
{
    QTest::keyClick(w, Qt::Key_Return);
}

// Tab to a button, then Enter.
inline void pressEnterOn(QPushButton *button)
{
    button->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(button->hasFocus());
    QTest::keyClick(button, Qt::Key_Return);
}

// A script that runs `body` on the dialog of type D.
template <class D>
Script on(std::function<void(D &)> body)
{
    return [body](QDialog &d) { body(dynamic_cast<D &>(d)); };
}

// Chooses category `name` in the member dialog's list, as a click does ("" = none).
inline void chooseCategory(TfrmAddClients &dlg, const QString &name)
{
    const int index = name.isEmpty() ? -1 : dlg.DBLookupComboBox1->findText(name);
    dlg.DBLookupComboBox1->setCurrentIndex(index);
    emit dlg.DBLookupComboBox1->activated(index);
}

} // namespace lumora::test
