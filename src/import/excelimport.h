#pragma once
// The two imports from a workbook: numbers straight into the send list, and new members
// into Teltb. Each reads the chosen file through the workbook reader, which is closed on
// every way out, normal or by failure. A failure is thrown on to the caller's general error
// report; what was added before it stays.
#include <QString>

#include <functional>

class QWidget;

namespace db {
class Query;
}

namespace lumora {

// "总共: " N "条记录,成功导入: " added "条记录."
QString ImportCountMessage(int total, int added);

// What the send-list import needs of the main window's send list.
struct SendListTarget {
    std::function<void(const QString &name, const QString &tel)> add;  // AddToSendList
    std::function<void()> showCount;                                   // ShowSendCount
};

// Rows 1 to the used range's last row of the first sheet: column 1 the name, column 2 the
// telephone; every row whose telephone text is not empty is appended as read. Then the
// count label, then the count message (total: the sheet rows read). The count label is
// brought up to date after a failure too.
void ImportExcelIntoSendList(const QString &file, const SendListTarget &list, QWidget *parent);

// The worksheet columns of member number, name and telephone (0: not read).
struct MemberColumns {
    int no = 0, name = 0, tel = 0;
};
// The mapping dialog's three texts as columns: empty means 0 (not read); anything else must
// be a whole number, else a failure with a message that names the text. 0 is not read
// either; a column the sheet does not have fails the import at the first row that reads it.
MemberColumns ParseMemberColumns(const QString &no, const QString &name, const QString &tel);

// Rows 2 to the used range's last row (row 1 is the header): a row with a member number and
// a telephone whose member number is not in Teltb (looked up through `lookup`, the number
// passed as a parameter) becomes a new member without a category, appended through
// `members` and stored at once. `members` is then reopened (on every way out), so that it
// shows the table as it now stands, and the count message follows (total: the used range's
// last row).
// The member list read afresh (closed and opened with its filter), as after every import.
void ReopenMembers(db::Query &members);

// What both member imports do per row. MemberLookupSql is the text `lookup` is set to
// before the loop; MemberExists runs it for one member number (passed as a parameter);
// AddMember appends and stores one member through the member list (a refused row is
// cancelled, not left pending, and the failure goes on to the caller).
extern const char *const MemberLookupSql;
bool MemberExists(db::Query &lookup, const QString &no);
void AddMember(db::Query &members, const QString &no, const QString &name, const QString &tel);

void ImportExcelIntoMembers(const QString &file, const MemberColumns &columns, db::Query &members,
                            db::Query &lookup, QWidget *parent);

} // namespace lumora
