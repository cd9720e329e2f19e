// Main window: the Excel imports (send list and member table).
#include "smsqunfa.h"

#include "excelimport.h"
#include "importexcel.h"
#include "sendlist.h"

#include <QComboBox>

#include <optional>

namespace lumora {

void TfrmSmsQunfa::SpeedButton41Click()
{
    ui::ShowInformation(QStringLiteral("提示：这里是直接导入到待发区；EXCEL表第一列为姓名，第二列为手机号码。"
                                       "第一列姓名可为空,最好EXCEL标另存为Excel97-2003格式."),
                        this);
    const QString file = OpenDialog1Execute();
    if (file.isEmpty())
        return;
    // The list's views hear of the imported rows once, when the count is shown: the rows
    // stand in the list before the count message (or the error report) opens over it.
    std::optional<SendListModel::Batch> batch;
    batch.emplace(*sendList);
    SendListTarget list;
    list.add = [this](const QString &name, const QString &tel) { AddToSendList(name, tel); };
    list.showCount = [this, &batch] {
        batch.reset();
        ShowSendCount();
    };
    ImportExcelIntoSendList(file, list, this);
}

void TfrmSmsQunfa::RbButton2Click()
{
    MemberColumns columns;
    bool accepted = false;
    // The member list shows the table as it now stands after every press; the import itself
    // reopens it, every other way out (cancelled, a bad column) does so here.
    try {
        TfrmImportExcel dlg;
        ui::ExecModal(dlg);
        accepted = dlg.importResult == QLatin1String("OK");
        if (accepted)
            columns = ParseMemberColumns(dlg.ComboBox1->currentText(), dlg.ComboBox2->currentText(),
                                         dlg.ComboBox3->currentText());
    } catch (...) {
        ui::Guard([this] { ReopenMembers(*aqyQufa); }, this);
        throw;
    }
    const QString file = accepted ? OpenDialog1Execute() : QString();
    if (file.isEmpty()) {
        ReopenMembers(*aqyQufa);
        return;
    }
    ImportExcelIntoMembers(file, columns, *aqyQufa, *aqyTemp, this);
}

} // namespace lumora
