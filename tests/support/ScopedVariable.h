#pragma once

#include <QByteArray>
#include <QtGlobal>

namespace vn::test {

// An environment variable set for the life of the object (a null value
// unsets it), then put back as it was, set or not. Given no value, it is left
// as it is and only put back: for a test that changes it on the way.
class ScopedVariable {
public:
    explicit ScopedVariable(const char* name)
        : m_name(name)
        , m_was(qEnvironmentVariableIsSet(name))
        , m_old(qgetenv(name))
    {
    }
    ScopedVariable(const char* name, const QByteArray& value)
        : m_name(name)
        , m_was(qEnvironmentVariableIsSet(name))
        , m_old(qgetenv(name))
    {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    ~ScopedVariable()
    {
        if (m_was)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const char* m_name;
    bool m_was;
    QByteArray m_old;
};

} // namespace vn::test
