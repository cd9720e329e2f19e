#pragma once
// TfrmGuilei: puts many members into a category, or takes them out of it, in one step.
// Left: candidate members (unclassified, or all); right: the chosen category's members.
#include "ui/frmbase.h"

class QFrame;
class QGroupBox;
class QLabel;
class QPushButton;

namespace db {
class Connection;
class DBGrid;
class DBLookupComboBox;
class Query;
}  // namespace db

namespace lumora {

class TfrmGuilei : public ui::TFrm_Base {
    Q_OBJECT
public:
    // Works on `connection` (the main connection unless a test gives another).
    explicit TfrmGuilei(db::Connection *connection = nullptr, QWidget *parent = nullptr);

    db::Query *aqyQuyu;   // all categories, read once on show
    db::Query *aqyLeft;   // the left list: unclassified members, or all
    db::Query *aqyRight;  // the chosen category's members

    QGroupBox *GroupBox1, *GroupBox2;
    QFrame *Panel4, *Panel3, *Panel5, *Panel2;
    QPushButton *Button1, *Button2, *Button3, *Button5, *Button4;
    QLabel *Label3, *Label1, *Label2;
    db::DBGrid *DBGridEh1, *DBGridEh2;
    db::DBLookupComboBox *DBLookupComboBox1;

public slots:
    void FormShow();
    void Button1Click();
    void Button2Click();
    void DBLookupComboBox1Click();
    void Button3Click();
    void DBGridEh1DblClick();
    void Button5Click();
    void Button4Click();

protected:
    void showEvent(QShowEvent *event) override;

private:
    QGroupBox *buildLeft();
    QFrame *buildMiddle();
    QGroupBox *buildRight();
    void ReopenLeft(const QString &sql);
    bool CategoryChosen();
    // Writes `areaId` into AreaId of every selected row of `grid`, each row stored on its own;
    // then re-queries both lists.
    void MoveSelected(db::DBGrid *grid, const QVariant &areaId);
};

}  // namespace lumora
