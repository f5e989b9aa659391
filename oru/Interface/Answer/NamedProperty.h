#pragma once
// A property of an object found once by its name and then read or written
// through what was found: looked up by name at every change, each access was
// a walk through all of the object's property names. An object that declares
// no such property is still asked by name (a dynamic property, or a stand-in
// object in a test).
#include <QMetaProperty>
#include <QObject>
#include <QVariant>

namespace NamedProperty {

// The property `name` that `object`'s type declares; an invalid one for none
// (or no object).
inline QMetaProperty find(const QObject *object, const char *name)
{
    const QMetaObject *meta = object ? object->metaObject() : nullptr;
    const int index = meta ? meta->indexOfProperty(name) : -1;
    return index >= 0 ? meta->property(index) : QMetaProperty();
}

// `object`'s value of `property` (found before, by `name`); nothing without
// an object.
inline QVariant read(const QObject *object, const QMetaProperty &property, const char *name)
{
    if (!object)
        return {};
    return property.isValid() ? property.read(object) : object->property(name);
}

inline void write(QObject *object, const QMetaProperty &property, const char *name, const QVariant &value)
{
    if (!object)
        return;
    if (property.isValid())
        property.write(object, value);
    else
        object->setProperty(name, value);
}

} // namespace NamedProperty
