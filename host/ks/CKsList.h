// CKsList: an ordered list of object pointers (head, tail, count). Whether the
// list owns its objects is decided by the class that holds it.
#pragma once

#include <new>

template <class T> class CKsList {
public:
    struct Node {
        Node* pNext;
        Node* pPrev;
        T* pObject;
    };

    CKsList() = default;
    CKsList(const CKsList&) = delete;
    CKsList& operator=(const CKsList&) = delete;
    // Frees the nodes only; owners delete their objects first.
    ~CKsList() { RemoveAll(); }

    // Appends at the tail; null when the node cannot be allocated.
    Node* AddTail(T* object) {
        Node* n = new (std::nothrow) Node{nullptr, m_pTail, object};
        if (!n) return nullptr;
        (m_pTail ? m_pTail->pNext : m_pHead) = n;
        m_pTail = n;
        ++m_nCount;
        return n;
    }

    // Unlinks a node and frees it; returns its object.
    T* Remove(Node* n) {
        (n->pPrev ? n->pPrev->pNext : m_pHead) = n->pNext;
        (n->pNext ? n->pNext->pPrev : m_pTail) = n->pPrev;
        T* object = n->pObject;
        delete n;
        --m_nCount;
        return object;
    }

    // Unlinks the first node holding the object; false when it is not listed.
    bool RemoveObject(T* object) {
        for (Node* n = m_pHead; n; n = n->pNext) {
            if (n->pObject == object) {
                Remove(n);
                return true;
            }
        }
        return false;
    }

    // Pops the head's object; null when empty.
    T* RemoveHead() { return m_pHead ? Remove(m_pHead) : nullptr; }

    // Frees every node without touching the objects.
    void RemoveAll() {
        while (m_pHead) Remove(m_pHead);
    }

    bool IsEmpty() const { return m_nCount == 0; }
    unsigned GetCount() const { return m_nCount; }
    Node* GetHead() const { return m_pHead; }
    Node* GetTail() const { return m_pTail; }
    bool Contains(const T* object) const {
        for (Node* n = m_pHead; n; n = n->pNext)
            if (n->pObject == object) return true;
        return false;
    }

    Node* m_pHead = nullptr;
    Node* m_pTail = nullptr;
    unsigned m_nCount = 0;
};
