// Main window: the Excel imports (send list and member table).
#include "smsqunfa.h"

#include "excelimport.h"
#include "importexcel.h"

#include "query.h"

#include <QComboBox>

namespace lumora {

void TfrmSmsQunfa::SpeedButton41Click()
{
    ui::ShowInformation(QStringLiteral("提示：这里是直接导入到待发区；EXCEL表第一列为姓名，第二列为手机号码。"
                                       "第一列姓名可为空,最好EXCEL标另存为Excel97-2003格式."),
                        this);
    const QString file = OpenDialog1Execute();
    if (file.isEmpty())
        return;
    SendListTarget list;
    list.add = [this](const QString &name, const QString &tel) { AddToSendList(name, tel); };
    list.showCount = [this] { ShowSendCount(); };
    ImportExcelIntoSendList(file, list, this);
}

void TfrmSmsQunfa::RbButton2Click()
{
    // The member list shows the table as it now stands after every import, also one that
    // stopped on a failure (its members added so far are stored).
    auto requery = [this] {
        aqyQufa->close();
        aqyQufa->open();
    };
    try {
        MemberColumns columns;
        {
            TfrmImportExcel dlg;
            ui::ExecModal(dlg);
            if (dlg.importResult != QLatin1String("OK")) {
                requery();
                return;
            }
            columns = ParseMemberColumns(dlg.ComboBox1->currentText(), dlg.ComboBox2->currentText(),
                                         dlg.ComboBox3->currentText());
        }
        const QString file = OpenDialog1Execute();
        if (!file.isEmpty())
            ImportExcelIntoMembers(file, columns, *aqyQufa, *aqyTemp, this);
    } catch (...) {
        ui::Guard(requery, this);
        throw;
    }
    requery();
}

} // namespace lumora
