#pragma once
// One run of the service against a misbehaving simulated modem: rows queued (one number
// each, 1380000000<i>), the final states and what each number received checked, and that no
// part reached the network twice.
#include <QList>
#include <QString>
#include <QStringList>

namespace lumora::modemtest {

void AddFaultColumns();  // simulator, texts, states, received, retries
void CheckFaultCase();   // with the current data row

}  // namespace lumora::modemtest
