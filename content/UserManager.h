// The signed-in user of the maker's web service.
#pragma once

class CMidiSynthEngine;

class CUserManager
{
public:
    explicit CUserManager(CMidiSynthEngine* engine) : m_engine(engine) {}
    CMidiSynthEngine* GetEngine() const { return m_engine; }
    // Nobody is signed in until the web service is built.
    bool IsLoggedIn() const { return false; }

private:
    CMidiSynthEngine* m_engine;
};
