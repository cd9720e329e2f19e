#pragma once
// The service's log: one line per event, with the time, to standard error or to a file
// (appended, written out at every line). Messages appear only by their first characters.
#include <QString>

#include <cstdio>

namespace lumora::modem {

class ServiceLog {
public:
    explicit ServiceLog(const QString &file = QString());  // empty: standard error
    ~ServiceLog();
    ServiceLog(const ServiceLog &) = delete;
    ServiceLog &operator=(const ServiceLog &) = delete;

    bool isOpen() const
    {
        return out_ != nullptr;
    }
    void line(const QString &text);

private:
    std::FILE *out_ = nullptr;
    bool own_ = false;
};

// The first characters of a message, for the log: never the whole of a long text.
QString Preview(const QString &text);

}  // namespace lumora::modem
