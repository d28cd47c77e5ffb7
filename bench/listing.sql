SELECT o.selection_name || '  ' || n.name || '  ' || e.number || ' '
FROM fields f
JOIN boolean_values b ON b.field_id = f.id AND b.value = 1
JOIN objects o ON o.id = b.object_id
JOIN fields s ON s.name = 'IP Status'
JOIN enum_values e ON e.field_id = s.id AND e.object_id = o.id
JOIN enum_names n ON n.field_id = s.id AND n.number = e.number
WHERE f.name = 'isNode' AND e.number >= 0
  AND unicode(o.selection_name) BETWEEN 48 AND 122
ORDER BY b.object_id;
