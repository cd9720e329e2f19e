#pragma once
// What the operator does in the login dialog, for scripted runs.
#include "login.h"

#include "dblookupcombobox.h"

#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

namespace lumora::test {

// Picks `user` in the user list (as a click on the list does) and types `password`.
inline void fillLogin(TfrmLogin &dlg, const QString &user, const QString &password)
{
    const int index = dlg.DBLookupComboBox1->findText(user);
    dlg.DBLookupComboBox1->setCurrentIndex(index);
    if (index >= 0)
        emit dlg.DBLookupComboBox1->activated(index);
    dlg.edtPwd->setText(password);
}

// A script for the login dialog: choose, type, press "登录(&O)".
inline std::function<void(QDialog &)> loginAs(const QString &user, const QString &password)
{
    return [user, password](QDialog &d) {
        auto &dlg = dynamic_cast<TfrmLogin &>(d);
        fillLogin(dlg, user, password);
        QTest::mouseClick(dlg.Button1, Qt::LeftButton);
    };
}

} // namespace lumora::test
