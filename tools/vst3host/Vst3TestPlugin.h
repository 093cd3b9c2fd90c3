// The host side of a VST3 test host: the host objects the plug-in is handed (each a table pointer
// followed by its data) and the loaded module with its component and controller. Shared by the
// VST3 test programs; included inside their anonymous namespace, after their ModulePath(),
// kClassIdText and ClassIdBytes, which name the bundle under test.
#pragma once

// ---- Host-side objects, each a table pointer followed by its data ----

tresult QueryNone(void*, const uint8_t*, void** obj)
{
    *obj = nullptr;
    // The iid is not looked at, so even a query for kFUnknown is refused. An object with this
    // entry in its table has to be used through the pointer the plug-in was handed.
    return kNoInterface;
}
// Stands in for both addRef and release. Nothing is counted, so the plug-in can never free a host
// object. Whoever declared the object must keep it alive for as long as the plug-in may use it.
uint32_t Count(void*)
{
    return 1;
}

struct SHostApplication
{
    // The plug-in calls these entries by their place in the table, so their order and signatures
    // are part of the binary interface. Moving or inserting one would send calls to the wrong
    // function.
    struct Vtbl
    {
        HOSTABI_UNKNOWN;
        tresult (*getName)(void* self, char16_t* name);
        tresult (*createInstance)(void* self, uint8_t* cid, uint8_t* iid, void** obj);
    };
    // Hands out the object itself for both ids without taking a reference, which fits a Count that
    // never changes. On refusal the output is set to null, so a caller that skips the result does
    // not read a stale pointer.
    static tresult Query(void* self, const uint8_t* iid, void** obj)
    {
        if (SameIid(iid, kFUnknown) || SameIid(iid, kIHostApplication))
        {
            *obj = self;
            return kOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    static tresult GetName(void*, char16_t* name)
    {
        const char* text = "Velmora test host";
        int i = 0;
        // Widens one character at a time, which is right because the text is plain ASCII. The 17
        // characters and the closing zero take 18 units, which the caller's buffer must hold.
        for (; text[i]; ++i)
            name[i] = static_cast<char16_t>(text[i]);
        name[i] = 0;
        return kOk;
    }
    // This host makes no objects for the plug-in: each request gets a null object and kFalse, so a
    // plug-in that needs one has to cope without it.
    static tresult Create(void*, uint8_t*, uint8_t*, void** obj)
    {
        *obj = nullptr;
        return kFalse;
    }
    // Must stay the first member. The plug-in takes the object's address for the address of a
    // table pointer, and the static functions cast that same address back to the struct. The other
    // host objects here follow the same rule.
    const Vtbl* vtbl = &kVtbl;
    static constexpr Vtbl kVtbl{Query, Count, Count, GetName, Create};
};

// Records what the plug-in reports about its parameters and accepts all of it, so a test can look
// at the calls and their order afterwards.
struct SComponentHandler
{
    struct Vtbl
    {
        HOSTABI_UNKNOWN;
        tresult (*beginEdit)(void* self, uint32_t id);
        tresult (*performEdit)(void* self, uint32_t id, double value);
        tresult (*endEdit)(void* self, uint32_t id);
        tresult (*restartComponent)(void* self, int32_t flags);
    };
    static tresult Query(void* self, const uint8_t* iid, void** obj)
    {
        if (SameIid(iid, kFUnknown) || SameIid(iid, kIComponentHandler))
        {
            *obj = self;
            return kOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    // Every edit the plug-in reports: 'b' begin, 'p' perform, 'e' end.
    struct SEdit
    {
        char kind;
        uint32_t id;
        // Only a 'p' entry carries a value; 'b' and 'e' store 0.0. A gesture on parameter 7 that
        // ends at 0.5 reads {'b', 7, 0}, {'p', 7, 0.5}, {'e', 7, 0}.
        double value;
    };
    static tresult Begin(void* self, uint32_t id)
    {
        static_cast<SComponentHandler*>(self)->edits.push_back({'b', id, 0.0});
        return kOk;
    }
    static tresult Perform(void* self, uint32_t id, double value)
    {
        static_cast<SComponentHandler*>(self)->edits.push_back({'p', id, value});
        return kOk;
    }
    static tresult End(void* self, uint32_t id)
    {
        static_cast<SComponentHandler*>(self)->edits.push_back({'e', id, 0.0});
        return kOk;
    }
    // The flags are only noted, in order of arrival. Nothing is restarted, so a test that expects
    // a reaction from the host must carry it out itself.
    static tresult Restart(void* self, int32_t flags)
    {
        static_cast<SComponentHandler*>(self)->restarts.push_back(flags);
        return kOk;
    }
    const Vtbl* vtbl = &kVtbl;
    std::vector<int32_t> restarts;
    std::vector<SEdit> edits;
    static constexpr Vtbl kVtbl{Query, Count, Count, Begin, Perform, End, Restart};
};

// A stream in memory. Reading moves the position, while writing appends at the end and leaves the
// position alone, so a freshly written stream can be read from its start without a seek.
struct SStream
{
    struct Vtbl
    {
        HOSTABI_UNKNOWN;
        tresult (*read)(void* self, void* buffer, int32_t n, int32_t* got);
        tresult (*write)(void* self, void* buffer, int32_t n, int32_t* written);
        tresult (*seek)(void* self, int64_t pos, int32_t mode, int64_t* result);
        tresult (*tell)(void* self, int64_t* pos);
    };
    static tresult Query(void* self, const uint8_t* iid, void** obj)
    {
        if (SameIid(iid, kFUnknown) || SameIid(iid, kIBStream))
        {
            *obj = self;
            return kOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    // Hands out at most `piece` bytes per read, as some hosts' file streams do.
    static tresult Read(void* self, void* buffer, int32_t n, int32_t* got)
    {
        auto* s = static_cast<SStream*>(self);
        const int32_t left = static_cast<int32_t>(s->bytes.size()) - s->position;
        // The smallest of the request, the bytes left and the piece, and zero if the position lies
        // beyond the end. With 2500 bytes stored, requests for 4096 give 1000, 1000, 500 and then
        // 0.
        const int32_t k = std::max(0, std::min({n, left, s->piece}));
        if (k > 0)
            std::memcpy(buffer, s->bytes.data() + s->position, static_cast<size_t>(k));
        s->position += k;
        if (got)
            *got = k;
        // The end of the data is not an error here: the result is still kOk, and only a count of 0
        // tells the reader to stop.
        return kOk;
    }
    static tresult Write(void* self, void* buffer, int32_t n, int32_t* written)
    {
        auto* s = static_cast<SStream*>(self);
        // Writes are cut to the piece as well. A single write of 2500 bytes keeps 1000 and reports
        // 1000, so the plug-in must go on with the rest or its state comes back short.
        const int32_t k = std::min(n, s->piece);
        s->bytes.insert(s->bytes.end(), static_cast<uint8_t*>(buffer), static_cast<uint8_t*>(buffer) + k);
        if (written)
            *written = k;
        return kOk;
    }
    static tresult Seek(void* self, int64_t pos, int32_t, int64_t* result)
    {
        static_cast<SStream*>(self)->position = static_cast<int32_t>(pos);
        if (result)
            *result = pos;
        return kOk;
    }
    static tresult Tell(void* self, int64_t* pos)
    {
        *pos = static_cast<SStream*>(self)->position;
        return kOk;
    }
    const Vtbl* vtbl = &kVtbl;
    std::vector<uint8_t> bytes;
    int32_t position = 0;
    int32_t piece = 1000;
    static constexpr Vtbl kVtbl{Query, Count, Count, Read, Write, Seek, Tell};
};

// Serves in both directions: a test fills it with Note for the plug-in to read through Get, or the
// plug-in fills it through Add and the test reads the events.
struct SEventList
{
    struct Vtbl
    {
        HOSTABI_UNKNOWN;
        int32_t (*getEventCount)(void* self);
        tresult (*getEvent)(void* self, int32_t index, Event* e);
        tresult (*addEvent)(void* self, Event* e);
    };
    static int32_t GetCount(void* self)
    {
        return static_cast<int32_t>(static_cast<SEventList*>(self)->events.size());
    }
    static tresult Get(void* self, int32_t index, Event* e)
    {
        auto* l = static_cast<SEventList*>(self);
        // An index outside the list gives kFalse and leaves the caller's event untouched.
        if (index < 0 || index >= GetCount(self))
            return kFalse;
        *e = l->events[static_cast<size_t>(index)];
        return kOk;
    }
    static tresult Add(void* self, Event* e)
    {
        // The event is copied, so the plug-in may reuse its own as soon as the call returns.
        static_cast<SEventList*>(self)->events.push_back(*e);
        return kOk;
    }
    const Vtbl* vtbl = &kVtbl;
    std::vector<Event> events;
    static constexpr Vtbl kVtbl{QueryNone, Count, Count, GetCount, Get, Add};

    // Queues a note at a frame offset counted from the start of the block it is sent with. Events
    // stay in the order of the calls and are not sorted by offset, and the list is not emptied by
    // a process call, so a reused list sends its notes again unless cleared.
    void Note(bool on, int pitch, float velocity, int offset)
    {
        Event e{};
        e.sampleOffset = offset;
        e.type = on ? 0 : 1;
        if (on)
        {
            e.noteOn.pitch = static_cast<int16_t>(pitch);
            e.noteOn.velocity = velocity;
            // In VST3 an id of -1 means that the host gives none, so a note-off is matched to its
            // note by pitch and channel.
            e.noteOn.noteId = -1;
        }
        else
        {
            e.noteOff.pitch = static_cast<int16_t>(pitch);
            e.noteOff.velocity = velocity;
            e.noteOff.noteId = -1;
        }
        events.push_back(e);
    }
};

// The changes of one parameter within one block. A test puts its values straight into the vector,
// and the plug-in adds its own through AddPoint.
struct SValueQueue
{
    struct Vtbl
    {
        HOSTABI_UNKNOWN;
        uint32_t (*getParameterId)(void* self);
        int32_t (*getPointCount)(void* self);
        tresult (*getPoint)(void* self, int32_t index, int32_t* offset, double* value);
        tresult (*addPoint)(void* self, int32_t offset, double value, int32_t* index);
    };
    static uint32_t Id(void* self)
    {
        return static_cast<SValueQueue*>(self)->id;
    }
    static int32_t Points(void* self)
    {
        return static_cast<int32_t>(static_cast<SValueQueue*>(self)->values.size());
    }
    // The index doubles as the frame offset, so values 0.1, 0.5 and 0.9 arrive at frames 0, 1 and
    // 2. Keep no more values than the block has frames, or the later points fall outside it.
    static tresult Point(void* self, int32_t index, int32_t* offset, double* value)
    {
        auto* q = static_cast<SValueQueue*>(self);
        if (index < 0 || index >= Points(self))
            return kFalse;
        *offset = index;
        *value = q->values[static_cast<size_t>(index)];
        return kOk;
    }
    // The plug-in's output changes: a point is kept, its offset is not.
    static tresult AddPoint(void* self, int32_t, double value, int32_t* index)
    {
        auto* q = static_cast<SValueQueue*>(self);
        // Taken before the value is added, when the count equals the index the new point will get.
        if (index)
            *index = Points(self);
        q->values.push_back(value);
        return kOk;
    }
    const Vtbl* vtbl = &kVtbl;
    uint32_t id = 0;
    std::vector<double> values;
    static constexpr Vtbl kVtbl{QueryNone, Count, Count, Id, Points, Point, AddPoint};
};

struct SParameterChanges
{
    struct Vtbl
    {
        HOSTABI_UNKNOWN;
        int32_t (*getParameterCount)(void* self);
        void* (*getParameterData)(void* self, int32_t index);
        void* (*addParameterData)(void* self, const uint32_t* id, int32_t* index);
    };
    static int32_t GetCount(void* self)
    {
        return static_cast<int32_t>(static_cast<SParameterChanges*>(self)->queues.size());
    }
    // The queue's address serves as its interface pointer because its table pointer comes first.
    // The list keeps ownership, and an index out of range gives null.
    static void* GetData(void* self, int32_t index)
    {
        auto* c = static_cast<SParameterChanges*>(self);
        return index >= 0 && index < GetCount(self) ? &c->queues[static_cast<size_t>(index)] : nullptr;
    }
    static void* AddData(void* self, const uint32_t* id, int32_t* index)
    {
        auto* c = static_cast<SParameterChanges*>(self);
        if (!id)
            return nullptr;
        // Keeps one queue per parameter: asking again for an id returns the existing queue and its
        // index, so later points join the earlier ones.
        for (size_t i = 0; i < c->queues.size(); ++i)
            if (c->queues[i].id == *id)
            {
                if (index)
                    *index = static_cast<int32_t>(i);
                return &c->queues[i];
            }
        if (index)
            *index = GetCount(self);
        c->queues.emplace_back();
        c->queues.back().id = *id;
        return &c->queues.back();
    }
    const Vtbl* vtbl = &kVtbl;
    // A deque: a queue handed out stays where it is while others are added.
    std::deque<SValueQueue> queues;
    static constexpr Vtbl kVtbl{QueryNone, Count, Count, GetCount, GetData, AddData};
};

typedef bool (*ModuleEntryProc)(void*);
typedef bool (*ModuleExitProc)();
typedef void* (*FactoryProc)();

// One loaded module and one plug-in object made by its factory.
class CLoadedPlugin
{
public:
    // Lets a test that stops early still shut the plug-in down. The body runs before the members
    // are destroyed, so host and handler are still there for the plug-in's last calls.
    ~CLoadedPlugin() { Unload(); }

    bool Load(const std::string& path = ModulePath(), const char* classIdText = kClassIdText)
    {
        // Only the pointer is kept, so the text must live until Create has read it.
        m_classIdText = classIdText;
        // RTLD_NOW makes an unresolved symbol fail here instead of in the middle of a test, and
        // RTLD_LOCAL keeps the module's symbols from serving libraries loaded later.
        m_library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!m_library)
        {
            ADD_FAILURE() << dlerror();
            return false;
        }
        auto entry = reinterpret_cast<ModuleEntryProc>(dlsym(m_library, "ModuleEntry"));
        m_exit = reinterpret_cast<ModuleExitProc>(dlsym(m_library, "ModuleExit"));
        auto factory = reinterpret_cast<FactoryProc>(dlsym(m_library, "GetPluginFactory"));
        EXPECT_NE(dlsym(m_library, "InitDll"), nullptr);
        EXPECT_NE(dlsym(m_library, "ExitDll"), nullptr);
        // Nothing else is visible: the host's and other plug-ins' symbols cannot be interposed.
        EXPECT_EQ(dlsym(m_library, "_Z20RegisterSoundModulesv"), nullptr);
        if (!entry || !m_exit || !factory || !entry(m_library))
            return false;
        m_factory = factory();
        return m_factory != nullptr;
    }

    // Needs a successful Load. It asks the factory for the component and then asks that object for
    // its other two interfaces; each of the three pointers holds a reference that Finish gives
    // back.
    bool Create()
    {
        uint8_t cid[16];
        ClassIdBytes(cid, m_classIdText);
        void* obj = nullptr;
        if (V<FactoryVtbl>(m_factory).createInstance(m_factory, cid, kIComponent.b, &obj) != kOk || !obj)
            return false;
        component = obj;
        EXPECT_EQ(V<ComponentVtbl>(component).queryInterface(component, kIAudioProcessor.b, &processor), kOk);
        EXPECT_EQ(V<ComponentVtbl>(component).queryInterface(component, kIEditController.b, &controller), kOk);
        return processor && controller;
    }

    // Comes after Create and before Start. The plug-in is given the addresses of two members, so
    // this object must stay where it is until Finish.
    bool Initialize()
    {
        if (V<ComponentVtbl>(component).initialize(component, &host) != kOk)
            return false;
        return V<ControllerVtbl>(controller).setComponentHandler(controller, &handler) == kOk;
    }

    bool Start(double rate, int maxBlock)
    {
        ProcessSetup setup{0, 0, maxBlock, rate};
        // The setup has to come first, as VST3 allows it only while the component is inactive. If
        // it is refused, the activation is not tried.
        return V<ProcessorVtbl>(processor).setupProcessing(processor, &setup) == kOk &&
               V<ComponentVtbl>(component).setActive(component, 1) == kOk;
    }

    // One process call: stereo in and out, a context that plays at 120 beats per minute.
    void Process(int frames, float* left, float* right, SEventList* events = nullptr,
                 SParameterChanges* changes = nullptr, SEventList* out = nullptr,
                 SParameterChanges* outChanges = nullptr)
    {
        float* outs[2] = {left, right};
        AudioBusBuffers output{2, 0, outs};
        // At least one element, so that the input pointers are valid even for a call with zero
        // frames. Both input channels share this buffer.
        std::vector<float> silence(static_cast<size_t>(std::max(frames, 1)));
        float* ins[2] = {silence.data(), silence.data()};
        AudioBusBuffers input{2, 0, ins};
        ProcessContext context{};
        // Marks the transport as playing and the musical time, tempo and time signature as valid,
        // which are fields filled in below.
        context.state = (1u << 1) | (1u << 9) | (1u << 10) | (1u << 13);
        context.sampleRate = 48000;
        context.tempo = 120;
        context.timeSigNumerator = 4;
        context.timeSigDenominator = 4;
        context.projectTimeSamples = m_position;
        // In quarter notes: 120 beats per minute are two a second, so at 48000 frames a second one
        // lasts 24000 frames. Position 12000 gives 0.5.
        context.projectTimeMusic = m_position / 24000.0;
        ProcessData data{};
        data.numSamples = frames;
        data.numInputs = 1;
        data.numOutputs = 1;
        data.inputs = &input;
        data.outputs = &output;
        data.inputEvents = events;
        data.inputParameterChanges = changes;
        data.outputEvents = out;
        data.outputParameterChanges = outChanges;
        data.processContext = &context;
        EXPECT_EQ(V<ProcessorVtbl>(processor).process(processor, &data), kOk);
        // Successive calls form one unbroken timeline: blocks of 512 start at 0, 512 and 1024.
        // Nothing resets it, so it also runs on across Finish and a new Create.
        m_position += frames;
    }

    std::vector<uint8_t> GetState()
    {
        SStream stream;
        EXPECT_EQ(V<ComponentVtbl>(component).getState(component, &stream), kOk);
        return stream.bytes;
    }

    void Finish()
    {
        // Makes a second call harmless, as when a test calls Finish itself and Unload follows.
        if (!component)
            return;
        V<ComponentVtbl>(component).setActive(component, 0);
        EXPECT_EQ(V<ComponentVtbl>(component).terminate(component), kOk);
        V<ControllerVtbl>(controller).release(controller);
        V<ProcessorVtbl>(processor).release(processor);
        // Released last, when the other two references are gone, so a count other than 0 shows
        // that something still holds the plug-in object.
        EXPECT_EQ(V<ComponentVtbl>(component).release(component), 0u);
        component = processor = controller = nullptr;
    }

    // The order matters: the plug-in object goes first, then the factory, then the module's exit
    // function, and the library last, because the code of all the others lives in it. Each pointer
    // is cleared once used, so a repeated call does nothing.
    void Unload()
    {
        Finish();
        if (m_factory)
        {
            EXPECT_EQ(V<FactoryVtbl>(m_factory).release(m_factory), 0u);
        }
        m_factory = nullptr;
        if (m_exit)
        {
            EXPECT_TRUE(m_exit());
        }
        m_exit = nullptr;
        if (m_library)
        {
#ifdef VST3HOST_LSAN
            // Checked while the module is mapped; it then stays mapped, as its next load would
            // otherwise count what the last one keeps on purpose.
            EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#else
            EXPECT_EQ(dlclose(m_library), 0);
#endif
        }
        m_library = nullptr;
    }

    // Lends the pointer without adding a reference: the caller must not release it or use it after
    // Unload.
    void* Factory() const { return m_factory; }

    // These three are null before Create and again after Finish, and are meant for tests to call
    // the interfaces directly.
    void* component = nullptr;
    void* processor = nullptr;
    void* controller = nullptr;
    SHostApplication host;
    SComponentHandler handler;

private:
    void* m_library = nullptr;
    const char* m_classIdText = kClassIdText;
    ModuleExitProc m_exit = nullptr;
    void* m_factory = nullptr;
    int64_t m_position = 0;
};

