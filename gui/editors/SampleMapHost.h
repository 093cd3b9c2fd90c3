// What the sample editor's views (regions map, waveform) need of the editor they sit in: the lock
// that region changes apply under and the history that takes an applied command.
#pragma once

class CBaseCommand;
class CLock;

class ISampleMapHost
{
public:
    virtual ~ISampleMapHost() = default;
    // The preset-tree lock every region change is applied under.
    virtual CLock* GetTreeLock() = 0;
    // Appends an applied command to the dialog's history without executing it again.
    virtual void RecordCommand(CBaseCommand* command) = 0;
};
