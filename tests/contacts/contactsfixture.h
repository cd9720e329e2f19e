#pragma once
// The main window started against a database of chosen categories and members, logged in,
// with the operator's answers scripted; and the tables read back through the engine.
#include "support/testdatabase.h"

#include "dmunit.h"
#include "smsqunfa.h"
#include "ui/recordingdialogs.h"

#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace lumora::test {

struct Member {
    QString no, name, tel;
    std::optional<int> area;  // AreaId; none = no category

    bool operator==(const Member &o) const
    {
        return no == o.no && name == o.name && tel == o.tel && area == o.area;
    }
};

struct Category {
    int id;
    QString name;
    bool operator==(const Category &o) const { return id == o.id && name == o.name; }
};

// Members as the engine holds them (storage order) and categories likewise.
std::vector<Member> readMembers(const QString &folder);
std::vector<Category> readCategories(const QString &folder);
// Teltb through mdb-export (an independent reader): one "mNo,mName,mTel,AreaId" line per row.
QStringList exportMembers(const QString &folder);

// A member of the three texts as written (UTF-8) and a category.
inline Member member(const char *no, const char *name, const char *tel, std::optional<int> area = std::nullopt)
{
    return Member{QString::fromUtf8(no), QString::fromUtf8(name), QString::fromUtf8(tel), area};
}

// A member with telephone `tel` and the rest derived from it.
Member memberWithTel(const QString &tel, std::optional<int> area = std::nullopt);

struct MainWindow {
    TestFolder folder;
    ui::RecordingDialogs boxes;
    std::unique_ptr<TfrmSmsQunfa> main;
    std::unique_ptr<Tdm> data;

    // Writes the database (categories get ids 1, 2, ... in order), starts and logs in.
    MainWindow(const std::vector<QString> &categories, const std::vector<Member> &members);
    ~MainWindow();

    std::vector<Member> members() const { return readMembers(folder.path()); }
    std::vector<Category> categories() const { return readCategories(folder.path()); }
    // Texts of the send list's rows: "number|name|tel".
    QStringList sendRows() const;
};

} // namespace lumora::test
