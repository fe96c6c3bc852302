/*
 * Holds the built-in sounds as literal data and hands them out through one accessor.
 * buildFactoryPresets spells the table out as a nested initializer list; factoryPresets runs it a
 * single time and returns a const reference to the stored result, so callers share one table and
 * can't alter it. An entry states just what differs from the parameter defaults, so the parameters
 * must be reset before its values are applied, or settings of the previous sound stay underneath.
 * The parameter IDs are plain strings: a parameter renamed elsewhere must be renamed here too.
 */
#include "engine/Presets.h"

namespace sorkel
{

namespace
{

// The names and IDs are string literals, which live as long as the program, so the raw pointers in
// Preset stay valid however often the vector is copied or moved. A pointer into a temporary
// std::string would not.
std::vector<Preset> buildFactoryPresets()
{
    // The order here is the order of the vector, so an entry inserted in the middle shifts the
    // index of those after it. The first entry has no changes: the defaults alone are its sound.
    // Choice parameters take the item's index as a float (32' is 0, 16' is 1, 8' is 2), so a
    // changed item order in such a parameter changes the presets that set it.
    return {
        {"Iniziale - basso rotondo", {}},
        {"Classico 3 oscillatori",
         {{"o3Level", 0.55f},
          {"o3Range", 1.0f}, // 16'
          {"o3Wave", 0.375f},
          {"cutoff", 380.0f},
          {"contour", 0.5f},
          {"emph", 0.3f}}},
        {"Sub profondo (film)",
         {{"o1Wave", 0.0f},
          {"o2Level", 0.0f},
          {"subLevel", 0.6f},
          {"cutoff", 220.0f},
          {"contour", 0.15f},
          {"emph", 0.1f},
          {"aA", 0.008f},
          {"aR", 0.35f},
          {"drive", 0.1f}}},
        {"Pluck funk",
         {{"fD", 0.18f},
          {"fS", 0.0f},
          {"contour", 0.7f},
          {"cutoff", 260.0f},
          {"emph", 0.35f},
          {"aD", 0.35f},
          {"aS", 0.55f},
          {"velFlt", 0.5f}}},
        {"Morbido e presente",
         {{"o1Wave", 0.15f},
          {"o2Wave", 0.15f},
          {"cutoff", 600.0f},
          {"contour", 0.3f},
          {"emph", 0.18f},
          {"drive", 0.35f},
          {"subLevel", 0.3f}}},
        {"Quadra vuota",
         {{"o1Wave", 0.5f},
          {"o2Wave", 0.5f},
          {"o2Tune", 0.1f},
          {"cutoff", 520.0f},
          {"contour", 0.35f},
          {"emph", 0.2f}}},
        {"Ottava synthwave",
         {{"o2Range", 2.0f}, // 8'
          {"o2Tune", 0.04f},
          {"o2Level", 0.55f},
          {"cutoff", 700.0f},
          {"contour", 0.4f},
          {"fD", 0.3f},
          {"emph", 0.25f}}},
        {"Acid morbido",
         {{"o2Level", 0.0f},
          {"subLevel", 0.0f},
          {"cutoff", 300.0f},
          {"emph", 0.55f},
          {"contour", 0.65f},
          {"fD", 0.22f},
          {"fS", 0.05f},
          {"glide", 0.08f},
          {"drive", 0.45f}}},
        {"Detune largo",
         {{"o2Tune", 0.18f},
          {"o3Level", 0.45f},
          {"o3Range", 1.0f}, // 16'
          {"o3Wave", 0.375f},
          {"o3Tune", -0.16f},
          {"cutoff", 480.0f},
          {"drift", 0.6f}}},
        {"Glide legato",
         {{"glide", 0.18f},
          {"glideMode", 2.0f}, // Legato
          {"cutoff", 520.0f},
          {"contour", 0.4f}}},
        {"Rett. stretta nasale",
         {{"o1Wave", 0.85f},
          {"o2Wave", 0.62f},
          {"cutoff", 900.0f},
          {"contour", 0.3f},
          {"emph", 0.15f},
          {"subLevel", 0.45f}}},
        {"Basso pop compresso",
         {{"compAmt", 0.5f},
          {"compType", 1.0f}, // Deciso
          {"cutoff", 650.0f},
          {"contour", 0.35f},
          {"eqTreble", 1.5f}}},
        {"Drone colonna sonora",
         {{"o3Level", 0.5f},
          {"o3Range", 0.0f}, // 32'
          {"o3Wave", 0.0f},
          {"aA", 0.6f},
          {"aR", 2.5f},
          {"fA", 1.2f},
          {"fD", 3.0f},
          {"fS", 0.5f},
          {"lfoFlt", 0.15f},
          {"lfoRate", 0.3f},
          {"revOn", 1.0f},
          {"revSend", 0.35f},
          {"revSize", 0.75f}}},
        {"Wah lento", {{"fA", 0.25f}, {"fD", 0.9f}, {"contour", 0.6f}, {"cutoff", 250.0f}, {"emph", 0.4f}}},
        {"Eco nastro",
         {{"dlyOn", 1.0f},
          {"dlySend", 0.3f},
          {"dlyRegen", 0.4f},
          {"cutoff", 520.0f},
          {"fD", 0.25f},
          {"fS", 0.1f}}},
        {"Sub 37 - 24 dB classico",
         {{"resMode", 1.0f}, // Sub 37
          {"slope", 3.0f},   // 24 dB
          {"emph", 0.35f},
          {"cutoff", 380.0f},
          {"contour", 0.5f},
          {"o1Wave", 0.375f},
          {"o2Wave", 0.5f},
          {"subLevel", 0.4f}}},
        {"Sub 37 - 12 dB rotondo",
         {{"resMode", 1.0f}, // Sub 37
          {"slope", 1.0f},   // 12 dB
          {"emph", 0.2f},
          {"cutoff", 300.0f},
          {"contour", 0.4f},
          {"o1Wave", 0.2f},
          {"subLevel", 0.5f}}},
        {"Sub 37 - MultiDrive",
         {{"resMode", 1.0f}, // Sub 37
          {"slope", 3.0f},   // 24 dB
          {"drive", 0.7f},
          {"emph", 0.3f},
          {"cutoff", 450.0f},
          {"contour", 0.45f},
          {"o2Wave", 0.5f},
          {"subLevel", 0.3f},
          {"master", -11.0f}}}, // this one drives hard: pull the output down to match the others
        {"Vibrato da tastiera", {{"vibrato", 0.15f}, {"lfoRate", 5.5f}, {"cutoff", 600.0f}}},
    };
}

} // namespace

const std::vector<Preset>& factoryPresets()
{
    // A local static is built when control first gets here, so the table doesn't depend on the
    // order in which the program's files initialise their globals.
    static const std::vector<Preset> presets = buildFactoryPresets();
    return presets;
}

} // namespace sorkel
