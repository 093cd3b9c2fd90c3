// A node's parameter list declared once: one table of rows (position, key, member, kind and the
// binding's arguments) that one routine registers in table order. Presets store parameters by
// position, so the positions are the node's enum and the table is checked against it at compile
// time: each row's id must be the position the rows before it leave.
//
//   constexpr SParameterRow<CEcho> CEcho::kParameterRows[] = {
//       Row<&CEcho::m_bp>(kBypass, "bp"),
//       Row<&CEcho::m_tone, &STone::lowCutoff>(kLowCutoff, "lc"),
//       ...
//   };
//   void CEcho::RegisterParameters()
//   {
//       static_assert(ParameterRowsInOrder(kParameterRows, kParameterCount));
//       RegisterParameterTable(*this, kParameterRows, m_registeredParameters);
//   }
//
// Rows of blocks that several nodes share (the envelope stages of the LFOs) live in a table of
// the block's own, entered with TableRow; arrays of equal blocks with RepeatRow; arrays kept side
// by side whose entries the list interleaves with ParallelRow; a base class's own table first
// with BaseRow.
#pragma once
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <type_traits>

#include "presettree/ChunkInstance.h"
#include "presettree/ModulateableParameter.h"
#include "presettree/ParameterKinds.h"
#include "presettree/ResourceParameter.h"
#include "presettree/SynthModule.h"

enum class EParameterRow : uint8_t
{
    kPlain,           // AddParameter
    kVintage,         // AddVintageParameter
    kWaveform,        // AddWaveformParameter
    kLegacyWaveform,  // AddLegacyWaveformParameter
    kPort,            // AddPortParameter
    kTable            // the rows of a member block's own table (once, or once per array entry)
};

// Row flags.
constexpr int kRowCurrentGenerationOnly = 1;  // not registered by nodes bound to an earlier metadata set

template <class Owner>
struct SParameterRow
{
    int id = 0;  // position of the (first) parameter of the row, counted inside its table
    const char* key = nullptr;
    EParameterRow kind = EParameterRow::kPlain;
    int size = 1;  // parameters the row registers
    int flags = 0;
    CParameter* (*parameter)(Owner&) = nullptr;
    CParameter* (*reference)(Owner&) = nullptr;  // waveforms: the wave type parameter
    CParameter* (*second)(Owner&) = nullptr;     // legacy waveforms: the oscillator kind parameter
    int vintageKind = 0;
    float vintageAmount = 0.0f;
    int portKind = 0;
    int portDirection = 0;
    int portIndex = 0;
    // kTable: registers the member block's rows into the node.
    void (*table)(CChunkInstance& node, Owner& owner) = nullptr;
};

namespace parametertable
{
// A row names its parameter by a member path (&Node::m_a, &SBlock::b, ...) or, where the path
// runs through an array, by an accessor function (P* (*)(Owner&)).
template <class T>
struct SMemberOf;
template <class C, class M>
struct SMemberOf<M C::*>
{
    using Class = C;
    using Member = M;
};
template <class C, class P>
struct SMemberOf<P* (*)(C&)>
{
    using Class = C;
    using Member = P;
};
template <auto First>
using OwnerOf = typename SMemberOf<decltype(First)>::Class;

// The object at the end of the member path (owner.*a.*b...) or that the accessor answers.
template <auto First, auto... Rest>
auto& At(OwnerOf<First>& owner)
{
    if constexpr (std::is_member_object_pointer_v<decltype(First)>)
        return ((owner.*First).*....*Rest);
    else
        return *First(owner);
}
template <auto First, auto... Rest>
using AtType = std::remove_reference_t<decltype(At<First, Rest...>(std::declval<OwnerOf<First>&>()))>;

template <auto First, auto... Rest>
CParameter* ParameterAt(OwnerOf<First>& owner)
{
    return &At<First, Rest...>(owner);
}

template <class Owner, std::size_t N>
constexpr int SizeOf(const SParameterRow<Owner> (&rows)[N])
{
    int size = 0;
    for (const SParameterRow<Owner>& row : rows)
        size += row.size;
    return size;
}

template <class Owner>
void RegisterRows(CChunkInstance& node, Owner& owner, const SParameterRow<Owner>* rows, std::size_t count,
                  const char* (*key)(int index, int row), int index);

template <auto Member, const auto& Rows>
void RegisterBlock(CChunkInstance& node, OwnerOf<Member>& owner)
{
    RegisterRows(node, owner.*Member, Rows, std::size(Rows), nullptr, 0);
}

template <auto Member, const auto& Rows, const char* (*Key)(int index, int row)>
void RegisterArray(CChunkInstance& node, OwnerOf<Member>& owner)
{
    auto& entries = owner.*Member;
    for (int i = 0; i < int(std::size(entries)); ++i)
        RegisterRows(node, entries[i], Rows, std::size(Rows), Key, i);
}

template <const char* (*Key)(int index, int array), auto First, auto... Rest>
void RegisterParallel(CChunkInstance& node, OwnerOf<First>& owner)
{
    for (int i = 0; i < int(std::size(owner.*First)); ++i)
    {
        int array = 0;
        node.AddParameter(&(owner.*First)[i], Key(i, array++));
        (node.AddParameter(&(owner.*Rest)[i], Key(i, array++)), ...);
    }
}

template <const char* (*Key)(int index, int array), auto Waveforms, auto WaveTypes>
void RegisterWaveformArray(CChunkInstance& node, OwnerOf<Waveforms>& owner)
{
    for (int i = 0; i < int(std::size(owner.*Waveforms)); ++i)
        node.AddWaveformParameter(&(owner.*Waveforms)[i], Key(i, 0), &(owner.*WaveTypes)[i]);
}

template <class Base, class Node>
void RegisterBase(CChunkInstance&, Node& node)
{
    node.Base::RegisterParameters();
}

template <class P>
CParameter* Itself(P& parameter)
{
    return &parameter;
}

template <std::size_t I, class Cell, std::size_t K>
CParameter* CellAt(Cell (&cells)[K])
{
    static_assert(I < K);
    return &cells[I];
}
}  // namespace parametertable

// A parameter (a member, a member's member, or what an accessor answers) registered under its key.
template <auto First, auto... Rest>
constexpr SParameterRow<parametertable::OwnerOf<First>> Row(int id, const char* key, int flags = 0)
{
    static_assert(std::is_base_of_v<CParameter, parametertable::AtType<First, Rest...>>);
    SParameterRow<parametertable::OwnerOf<First>> row;
    row.id = id;
    row.key = key;
    row.flags = flags;
    row.parameter = &parametertable::ParameterAt<First, Rest...>;
    return row;
}

// A vintage parameter with the first version its offsets apply to and their amount.
template <auto First, auto... Rest>
constexpr SParameterRow<parametertable::OwnerOf<First>> VintageRow(int id, const char* key, int vintageKind,
                                                                   float amount)
{
    static_assert(std::is_base_of_v<CVintageParameter, parametertable::AtType<First, Rest...>>);
    SParameterRow<parametertable::OwnerOf<First>> row = Row<First, Rest...>(id, key);
    row.kind = EParameterRow::kVintage;
    row.vintageKind = vintageKind;
    row.vintageAmount = amount;
    return row;
}

// A waveform parameter; reference is the wave type parameter (ParameterAt<...>) or none.
template <auto First, auto... Rest>
constexpr SParameterRow<parametertable::OwnerOf<First>> WaveformRow(
    int id, const char* key, CParameter* (*reference)(parametertable::OwnerOf<First>&) = nullptr)
{
    static_assert(std::is_base_of_v<CResourceParameter, parametertable::AtType<First, Rest...>>);
    SParameterRow<parametertable::OwnerOf<First>> row = Row<First, Rest...>(id, key);
    row.kind = EParameterRow::kWaveform;
    row.reference = reference;
    return row;
}

// A waveform parameter of the second generation's oscillators, with its two reference parameters.
template <auto First, auto... Rest>
constexpr SParameterRow<parametertable::OwnerOf<First>> LegacyWaveformRow(
    int id, const char* key, CParameter* (*reference)(parametertable::OwnerOf<First>&),
    CParameter* (*second)(parametertable::OwnerOf<First>&))
{
    SParameterRow<parametertable::OwnerOf<First>> row = WaveformRow<First, Rest...>(id, key, reference);
    row.kind = EParameterRow::kLegacyWaveform;
    row.second = second;
    return row;
}

// A module port of the node itself (the node is the port's module).
template <auto First, auto... Rest>
constexpr SParameterRow<parametertable::OwnerOf<First>> PortRow(int id, const char* key, int portKind, int direction,
                                                                int portIndex)
{
    static_assert(std::is_base_of_v<CModulePortParameter, parametertable::AtType<First, Rest...>>);
    static_assert(std::is_convertible_v<parametertable::OwnerOf<First>*, CSynthModule*>);
    SParameterRow<parametertable::OwnerOf<First>> row = Row<First, Rest...>(id, key);
    row.kind = EParameterRow::kPort;
    row.portKind = portKind;
    row.portDirection = direction;
    row.portIndex = portIndex;
    return row;
}

// The rows of a member block's own table, registered in place.
template <auto Member, const auto& Rows>
constexpr SParameterRow<parametertable::OwnerOf<Member>> TableRow(int id)
{
    SParameterRow<parametertable::OwnerOf<Member>> row;
    row.id = id;
    row.kind = EParameterRow::kTable;
    row.size = parametertable::SizeOf(Rows);
    row.table = &parametertable::RegisterBlock<Member, Rows>;
    return row;
}

// The rows of each entry of a member array in turn; Key(entry, row) gives the keys.
template <auto Member, const auto& Rows, const char* (*Key)(int index, int row)>
constexpr SParameterRow<parametertable::OwnerOf<Member>> RepeatRow(int id)
{
    using Array = typename parametertable::SMemberOf<decltype(Member)>::Member;
    SParameterRow<parametertable::OwnerOf<Member>> row;
    row.id = id;
    row.kind = EParameterRow::kTable;
    row.size = parametertable::SizeOf(Rows) * int(std::extent_v<Array>);
    row.table = &parametertable::RegisterArray<Member, Rows, Key>;
    return row;
}

// Entry i of each of several member arrays of parameters in turn, for i = 0, 1, ...: arrays kept
// side by side whose entries the list interleaves. Key(i, array) gives the keys.
template <const char* (*Key)(int index, int array), auto First, auto... Rest>
constexpr SParameterRow<parametertable::OwnerOf<First>> ParallelRow(int id)
{
    using Array = typename parametertable::SMemberOf<decltype(First)>::Member;
    static_assert(((std::extent_v<Array> == std::extent_v<typename parametertable::SMemberOf<decltype(Rest)>::Member>) &&
                   ...),
                  "parallel arrays of one length");
    SParameterRow<parametertable::OwnerOf<First>> row;
    row.id = id;
    row.kind = EParameterRow::kTable;
    row.size = int(std::extent_v<Array>) * int(1 + sizeof...(Rest));
    row.table = &parametertable::RegisterParallel<Key, First, Rest...>;
    return row;
}

// An array of waveform parameters, entry i taking entry i of a parallel array of wave types.
template <const char* (*Key)(int index, int array), auto Waveforms, auto WaveTypes>
constexpr SParameterRow<parametertable::OwnerOf<Waveforms>> WaveformArrayRow(int id)
{
    using Array = typename parametertable::SMemberOf<decltype(Waveforms)>::Member;
    using Types = typename parametertable::SMemberOf<decltype(WaveTypes)>::Member;
    static_assert(std::is_base_of_v<CResourceParameter, std::remove_extent_t<Array>>);
    static_assert(std::extent_v<Array> == std::extent_v<Types>, "one wave type per waveform");
    SParameterRow<parametertable::OwnerOf<Waveforms>> row;
    row.id = id;
    row.kind = EParameterRow::kTable;
    row.size = int(std::extent_v<Array>);
    row.table = &parametertable::RegisterWaveformArray<Key, Waveforms, WaveTypes>;
    return row;
}

// Keys of a RepeatRow from a list (Keys[index]) or a table (Keys[index][row]).
template <const auto& Keys>
const char* KeyAt(int index, int)
{
    return Keys[index];
}
template <const auto& Keys>
const char* CellKeyAt(int index, int row)
{
    return Keys[index][row];
}

// Entry I of an array of parameters, the block of a RepeatRow over a two-dimensional array.
template <std::size_t I, class Cell, std::size_t K>
constexpr SParameterRow<Cell[K]> CellRow(int id)
{
    SParameterRow<Cell[K]> row;
    row.id = id;
    row.parameter = &parametertable::CellAt<I, Cell, K>;
    return row;
}

// The base class's own registration, positions 0 .. size - 1, before the node's rows.
template <class Base, class Node>
constexpr SParameterRow<Node> BaseRow(int size)
{
    static_assert(std::is_base_of_v<Base, Node>);
    SParameterRow<Node> row;
    row.id = 0;
    row.kind = EParameterRow::kTable;
    row.size = size;
    row.table = &parametertable::RegisterBase<Base, Node>;
    return row;
}

// The parameter itself, the block of a RepeatRow over an array of parameters.
template <class P>
constexpr SParameterRow<P> EntryRow(int id)
{
    static_assert(std::is_base_of_v<CParameter, P>);
    SParameterRow<P> row;
    row.id = id;
    row.parameter = &parametertable::Itself<P>;
    return row;
}

// The block of a RepeatRow over an array of parameters of one class.
template <class P>
inline constexpr SParameterRow<P> kEntryRows[] = {EntryRow<P>(0)};

// Whether each row's id is the position the rows before it leave, from 0, and the rows fill count
// positions (count < 0: any).
template <class Owner, std::size_t N>
constexpr bool ParameterRowsInOrder(const SParameterRow<Owner> (&rows)[N], int count = -1)
{
    int position = 0;
    for (const SParameterRow<Owner>& row : rows)
    {
        if (row.id != position || row.size < 1)
            return false;
        position += row.size;
    }
    return count < 0 || position == count;
}

namespace parametertable
{
template <class Owner>
void RegisterRows(CChunkInstance& node, Owner& owner, const SParameterRow<Owner>* rows, std::size_t count,
                  const char* (*key)(int index, int row), int index)
{
    for (std::size_t r = 0; r < count; ++r)
    {
        const SParameterRow<Owner>& row = rows[r];
        if ((row.flags & kRowCurrentGenerationOnly) && node.IsEarlierGeneration())
            continue;
        const char* name = key ? key(index, int(r)) : row.key;
        CParameter* p = row.parameter ? row.parameter(owner) : nullptr;
        switch (row.kind)
        {
        case EParameterRow::kPlain: node.AddParameter(p, name); break;
        case EParameterRow::kVintage:
            node.AddVintageParameter(static_cast<CVintageParameter*>(p), name, row.vintageKind, row.vintageAmount);
            break;
        case EParameterRow::kWaveform:
            node.AddWaveformParameter(static_cast<CResourceParameter*>(p), name,
                                      row.reference ? row.reference(owner) : nullptr);
            break;
        case EParameterRow::kLegacyWaveform:
            node.AddLegacyWaveformParameter(static_cast<CResourceParameter*>(p), name,
                                            row.reference ? row.reference(owner) : nullptr,
                                            row.second ? row.second(owner) : nullptr);
            break;
        case EParameterRow::kPort:
            if constexpr (std::is_convertible_v<Owner*, CSynthModule*>)
                node.AddPortParameter(static_cast<CModulePortParameter*>(p), name, row.portKind, row.portDirection,
                                      row.portIndex, &owner);
            break;
        case EParameterRow::kTable: row.table(node, owner); break;
        }
    }
}
}  // namespace parametertable

// Registers the node's table once; registered is the node's count of registered parameters
// (0 until then). Answers whether it registered now. The caller checks the order at compile
// time: static_assert(ParameterRowsInOrder(kParameterRows, kParameterCount)).
template <class Node, std::size_t N>
bool RegisterParameterTable(Node& node, const SParameterRow<Node> (&rows)[N], int& registered)
{
    if (registered != 0)
        return false;
    parametertable::RegisterRows<Node>(node, node, rows, N, nullptr, 0);
    registered = node.GetParameterCount();
    return true;
}
