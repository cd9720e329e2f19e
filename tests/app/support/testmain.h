#pragma once
// Test programs run under the program's own application object, so its error report
// (notify) and fonts are in place.
#include "ui/application.h"

#include <QtTest>

#define LUMORA_TEST_MAIN(TestClass)                                   \
    int main(int argc, char **argv)                                   \
    {                                                                 \
        lumora::ui::Application app(argc, argv);                      \
        TestClass tc;                                                 \
        return QTest::qExec(&tc, argc, argv);                         \
    }
